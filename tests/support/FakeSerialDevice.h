#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <termios.h>
#include <thread>

// An LED controller on a real pseudo-terminal. It reads what the program sends no faster than
// a 115200 8N1 line carries it, answers the identification query by a script, and records the
// queries, the "Ada" frames and how far the sender ever ran ahead of the line.
class FakeSerialDevice {
public:
    enum class Script {
        Right,       // model, ',', serial, tail
        NoSerial,    // model and tail
        LowerPrefix, // the model code in lower case
        WrongPrefix, // a model code that does not start with the prefix
        Short,       // fewer bytes than any reply layout
        Silent,      // never answers
        Chatty,      // answers right, then keeps sending bytes
        Custom,      // the bytes given by setReply
    };

    struct Frame {
        QByteArray bytes; // header and payload
        int64_t atMs;     // when its last byte was read
    };

    explicit FakeSerialDevice(Script script = Script::Right, QByteArray model = "GM5100",
                              QByteArray rawSerial = QByteArray::fromHex("01AB02CD"));
    ~FakeSerialDevice();

    // Creates the pseudo-terminal; with a link path, a symbolic link there names it (the way a
    // device "comes back" under the same name). False on failure.
    bool open(const QString &linkPath = QString());
    // Closes the device side and removes the link: the program sees the device vanish.
    void hangUp();
    // Another program holds the terminal for itself (TIOCEXCL on a descriptor of its own, as
    // one left behind by a killed program holding the port does): a further open by anybody but
    // the superuser is refused with EBUSY until the hold is released. False when the terminal
    // refused either.
    bool setHeldExclusively(bool held);

    // The name to give the program: the link when there is one, else the terminal.
    QString portName() const;
    QString ttyPath() const { return m_ttyPath; }

    void setReply(const QByteArray &reply);
    // The reply goes out in two pieces: the first bytes, then the rest after a pause (as a USB
    // bridge may hand it over). 0 sends it whole.
    void setReplySplit(int firstPieceBytes, int pauseMs);
    // The device answers the query only after this pause (a slow firmware start).
    void setReplyDelay(int ms) { m_replyDelayMs = ms; }
    // Bytes the device sends as soon as it is plugged in, before anybody asks (boot noise).
    void setPlugNoise(const QByteArray &bytes);
    // When false the device reads as fast as it can.
    void setThrottled(bool throttled) { m_throttled = throttled; }
    // When false the device reads nothing (a USB-serial adapter that stalls): what the program
    // writes piles up in the terminal until it takes no more.
    void setReading(bool reading) { m_reading = reading; }
    // The terminal takes no more bytes from the program.
    bool isFull() const;

    QList<int64_t> queryTimesMs() const;
    QList<Frame> frames() const;
    QByteArray received() const;
    int frameCount() const;
    // The largest number of bytes waiting unread beyond what the line could have carried.
    int maxBacklog() const;
    void resetObservations();
    // The terminal settings the program applied.
    termios lineSettings() const;

    static int64_t nowMs();

private:
    void run();
    void consume(const QByteArray &bytes);
    QByteArray replyBytes() const;
    void writeToProgram(const QByteArray &bytes);
    void pause(int ms);

    Script m_script;
    QByteArray m_model;
    QByteArray m_serial;
    QByteArray m_customReply;
    std::atomic<int> m_splitAt{0};
    std::atomic<int> m_splitPauseMs{0};
    std::atomic<int> m_replyDelayMs{0};
    QByteArray m_plugNoise;

    int m_master = -1;
    int m_slaveKeeper = -1; // keeps the terminal alive while the program has it closed
    QString m_ttyPath;
    QString m_linkPath;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_throttled{true};
    std::atomic<bool> m_reading{true};
    std::atomic<bool> m_identified{false};

    mutable std::mutex m_mutex;
    QByteArray m_pending; // read but not yet understood
    QByteArray m_received;
    QList<int64_t> m_queryTimes;
    QList<Frame> m_frames;
    int m_maxBacklog = 0;
};
