#pragma once

#include "AudioCapManager.h"
#include "AudioCapturer.h"
#include "SoundChannel.h"
#include "TestSupport.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QVector>

#include <vector>

namespace AudioTest {

using TestSupport::kWaitMs;
constexpr int kToneRate = 48000;
// 1500 Hz at 48 kHz is exactly bin 64 of a 2048-point transform.
constexpr int kToneHz = 1500;
constexpr int kToneBin = 64;

// Runs pactl against the sound server of the environment; its output, trimmed.
QString pactl(const QStringList &arguments, bool *ok = nullptr);

// Runs a command of the sound server's own command language (pacmd), such as kill-client, which
// pactl does not offer; false when it failed or the server objected.
bool serverCommand(const QStringList &arguments);

// A record stream as the sound server lists it: its own index, its connection's, whether it
// rests, and the index of the watch beside it (-1 for either when it is missing).
struct RecordStream {
    int index;
    int client;
    bool corked;
    int watch;
};
// The record streams the process has open on the source (on every source when source is
// empty); ok tells whether the server answered.
QList<RecordStream> listRecordStreams(qint64 pid, const QString &source, bool *ok = nullptr);

// How many record streams the process has open on the source as the sound server lists them,
// on every source when source is empty; -1 when the server could not be asked.
int recordStreams(qint64 pid, const QString &source = QString());

// Waits until this process has count record streams open on the source (on every source when
// source is empty).
bool waitForOwnStreams(const QString &source, int count);

// Waits until this process's one record stream on the source, with its watch, rests (is
// corked) or delivers; the stream then, or one whose index is -1 on time-out.
RecordStream waitForRest(const QString &source, bool resting);

// A null sink of the test's own on the sound server, 48 kHz float stereo, unloaded with the
// object. Its name is unique to the process.
class NullSink {
public:
    explicit NullSink(const QString &tag, const QString &description);
    ~NullSink();
    NullSink(const NullSink &) = delete;
    NullSink &operator=(const NullSink &) = delete;

    // The name a sink of this tag has, before it is loaded.
    static QString nameOf(const QString &tag);

    bool isLoaded() const { return !m_module.isEmpty(); }
    const QString &name() const { return m_name; }
    // The source that records what is played on the sink.
    QString monitor() const { return m_name + QStringLiteral(".monitor"); }
    const QString &description() const { return m_description; }
    bool setVolumePercent(int percent);
    void unload();
    // The sound server went with the sink: nothing is left to unload, and the module's number
    // may name another module on the next server.
    void forgetServer() { m_module.clear(); }

private:
    QString m_name;
    QString m_description;
    QString m_module;
};

// Unloads a sink and waits until the process's capture manager has dropped its capturer and the
// capturer is deleted. A program whose last test ended with the loss still on its way would
// leave that capturer undeleted at exit (no event loop runs any more to carry out the deletion),
// which the leak checker reports.
void unloadAndForget(NullSink &sink);

// The sound server's sinks and the streams playing into them, and the recorder's record streams
// on the sink's monitor, as the server lists them: what a failed wait for a sound to be heard
// says.
QString describeSink(const NullSink &sink, qint64 recorder);

// Waits until the manager has (or, with present false, no longer has) a capturer for the id:
// the manager finds the devices and makes their capturers on a thread of its own, whenever the
// sound server answers.
bool waitForCapturer(AudioCapManager *manager, const QString &id, bool present = true);

// Holds the sink's capturer as a music effect does, once the process's capture manager has made
// it; null when it did not in time.
QSharedPointer<AudioCapturer> holdCapturer(const NullSink &sink);

// Ends a hold: the test's pointer is dropped and the manager told, then waits until the process
// has no record stream left on any source; false on time-out.
bool letGo(QSharedPointer<AudioCapturer> &held, const QString &sinkName);

// The close of a test that held a sink's capturer: lets go, requires that no record stream is
// left, and unloads the sink once its capturer is gone.
void letGoAndUnload(QSharedPointer<AudioCapturer> &held, NullSink &sink);

// A sound server that ends this process's record streams on a source as soon as it lists them,
// as pacmd's kill-source-output does: the first count of them, or every one while count is
// negative. It works while the test runs the event loop (TestSupport::waitUntil, spin).
class StreamKiller : public QObject {
    Q_OBJECT
public:
    explicit StreamKiller(const QString &source, int count = -1);
    int killed() const { return m_killed.size(); }
    // Kills no more.
    void stop();

private:
    void poll();

    QString m_source;
    int m_count;
    QSet<int> m_killed;
    QTimer m_timer;
};

// Plays a stereo sine into a sink with pacat, in 48 kHz float, for a long stretch; amplitudes
// per channel (0 is silence on that channel).
class TonePlayer {
public:
    TonePlayer() = default;
    ~TonePlayer();
    bool play(const QString &sink, double left, double right, int hz = kToneHz, int seconds = 30);
    void stop();
    // Whether the tone still plays, or how its player ended: what a failed wait for it says.
    QString describe();

private:
    QProcess m_process;
};

// Keeps what a capturer emits, connected the way the program connects: queued, by signature.
class CapturerRecorder : public QObject {
    Q_OBJECT
public:
    explicit CapturerRecorder(AudioCapturer *capturer, bool spectra = true, bool peaks = true);

    int blockCount() const { return m_blocks.size(); }
    QVector<SoundChannel> block(int i) const { return m_blocks.at(i); }
    int peakCount() const { return m_peakCount; }
    QVector<QVector<QString>> lastPeaks() const { return m_lastPeaks; }

    // Waits until count more blocks than now have arrived; false on time-out.
    bool waitForBlocks(int count, int timeoutMs = kWaitMs);
    // Waits for a block whose loudest bin on both channels stands above level: the tone
    // has reached the monitor; blocks before from are passed over. Returns the index of the
    // block after it, or -1.
    int waitForTone(float level, int timeoutMs = kWaitMs, int from = 0);

public Q_SLOTS:
    void onSpectrums(QVector<SoundChannel> spectrums);
    void onPeaks(QVector<QVector<QString>> peaks);

private:
    QVector<QVector<SoundChannel>> m_blocks;
    QVector<QVector<QString>> m_lastPeaks;
    int m_peakCount = 0;
};

// The index of the loudest bin of a channel (its first entry is bin 0 for the manager's band).
int loudestBin(const SoundChannel &channel);
float largestMagnitude(const SoundChannel &channel);

// A sound server of the test's own takes this many connections at most and ends every one
// beyond them at once.
constexpr int kServerConnections = 64;

// The clients the sound server of the environment counts (pactl, asking, among them); -1 when
// it could not be asked.
int serverClients();

// Connections to a sound server that never introduce themselves: the server counts them as
// clients until its log-in time-out (a minute) ends them.
class HeldConnections {
public:
    // The server's address as clients are given it ("unix:" and the socket's path).
    explicit HeldConnections(const QString &address);
    ~HeldConnections();
    HeldConnections(const HeldConnections &) = delete;
    HeldConnections &operator=(const HeldConnections &) = delete;

    // Holds this many in all.
    bool holdUpTo(int count);
    void release();

private:
    QByteArray m_path;
    std::vector<int> m_fds;
};

// A sound server of the test's own, which the test may kill and start again.
class PulseServerProcess {
public:
    PulseServerProcess();
    ~PulseServerProcess();
    bool start(int timeoutMs = kWaitMs);
    void kill();
    // The address clients use (for PULSE_SERVER).
    QString address() const;
    qint64 pid() const { return m_process.processId(); }
    QProcessEnvironment clientEnvironment() const;

private:
    QTemporaryDir m_root;
    QProcess m_process;
};

} // namespace AudioTest
