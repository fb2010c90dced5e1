#pragma once

#include "AudioEndpoint.h"
#include "RetryBackoff.h"
#include "SoundChannel.h"
#include "libglimora_export.h"

#include <QDeadlineTimer>
#include <QMetaMethod>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QVector>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

class AudioDeviceEnumerator;
class BandSpectrum;
class PeakMeter;
class PulseRecordStream;

// Hears what one output device plays, on a thread of its own: the record stream of the sink's
// monitor source. The stream runs only while the manager says the capturer is held, so that
// nothing records what the user plays while no effect listens; the thread then sleeps. While
// recording, every block of 2048 frames becomes a spectrum of the band given at construction
// (spectrumsChanged), and about every 33 ms the peak level of each channel is reported
// (channelsPeakValuesChanged); each is computed only while someone listens to it. After two
// seconds of digital silence, unless someone listens to the peaks, the stream rests and the
// server only watches the level for the next sound, which wakes it (nothing is computed or
// emitted meanwhile: the silence has been shown). A stream the server refuses or ends, or whose
// connection it drops, is asked for again while held, after a back-off that grows while the
// streams keep failing and starts afresh once one has lived; a run of failures is logged at its
// first and then once per longest back-off, with a count, and ends when nobody holds the
// capturer any more. Both signals are emitted on the
// capture thread; receivers connect queued.
//
// Order of use: construct, load, start (QThread::start), destroy on the owning thread; the
// destructor stops the capture thread before it returns.
class LIBGLIMORA_EXPORT AudioCapturer : public QThread {
    Q_OBJECT
public:
    // Frames per analysis block.
    static constexpr int samplesSize = 2048;

    AudioCapturer(int lowFrequency, int highFrequency, QObject *parent = nullptr);
    ~AudioCapturer() override;

    // Connects to the sound server and makes ready to record the device's monitor source.
    // Call before start(); a failed load may be tried again. Returns 0 on success, a failure
    // code otherwise (not logged: loadFailure says which step failed, for the caller to log as
    // often as it sees fit).
    long load(const AudioEndpoint &device);
    QString loadFailure() const;
    // The format of the recorded stream.
    AudioStreamFormat Format() const;

Q_SIGNALS:
    // Two channels, front left first, then front right, with equal numbers of bins.
    void spectrumsChanged(QVector<SoundChannel> spectrums);
    // Per channel of the device: the peak (0..1) and ten times its natural logarithm, as texts
    // with three decimals.
    void channelsPeakValuesChanged(QVector<QVector<QString>> peaks);

protected:
    void run() override;
    // A listener of the peak levels wakes the capture thread, which meters only while one
    // listens.
    void connectNotify(const QMetaMethod &signal) override;
    // The enumerator's default output device.
    virtual AudioEndpoint DeviceSelect(const AudioDeviceEnumerator &enumerator);

private:
    friend class AudioCapManager;
    // Asks the capture thread to end and waits for it. Safe to call more than once.
    void stopCapture();
    // Makes a load under way on another thread give up at once. Any thread.
    void abortLoad();
    // Whether the record stream should run: true while at least one holder has the capturer.
    // Any thread; the capture thread follows at once.
    void setRecording(bool on);
    // Capture thread: connects or disconnects the record stream as asked; a stream the server
    // refused is asked for again after a back-off. False only when the recorded format cannot
    // be analysed, which no retry mends.
    bool followRecording();
    // Capture thread: connects again where the connection was lost, then asks for the stream.
    bool startStream();
    // Capture thread: after the stream or the connection failed under the loop.
    void loseStream();
    // Capture thread: a stream that failed (why) is asked for again after the back-off; one
    // that ended with its device is no failure to the log.
    void scheduleRetry(const QString &why, bool deviceGone = false);
    // Capture thread: a stream made after failures ends their run once it has lived long
    // enough; how long the loop may wait before it looks again (-1: no limit).
    int followSettling();
    // Capture thread: the next failure is the first of a new run, and the next ask is made at
    // once.
    void endFailureRun();
    // Capture thread: lets the record stream rest through a long silence, or wakes it.
    void followResting();
    void wake();
    // Capture thread: a block or a peak begun before a pause would mix old audio into the next
    // result.
    void forgetPartial();
    // Whether the thread ends now, idle: not if a listener came meanwhile.
    bool endWhileIdle();
    // Capture thread: makes the analysis of the recorded format, once. False (logged) when the
    // format cannot be converted.
    bool prepareSpectrum();
    // Capture thread: gathers the recorded bytes into blocks and meters them.
    void processSamples(const uint8_t *data, std::size_t size);
    void calculateSpectrum();
    void handlePeakValues();

    int m_lowFrequency;
    int m_highFrequency;
    AudioStreamFormat m_format;
    std::unique_ptr<PulseRecordStream> m_stream;
    std::unique_ptr<BandSpectrum> m_spectrum;
    std::unique_ptr<PeakMeter> m_peaks;
    QVector<uint8_t> m_block;
    std::size_t m_blockFill = 0;
    QString m_source;
    std::atomic<bool> m_recordingWanted{false};
    // Capture thread only: the run of failures, when the next ask is due, and when the stream
    // made since the last failure will have lived long enough to end the run (forever while
    // there is none).
    RetryBackoff m_backoff;
    QDeadlineTimer m_retryAt;
    QDeadlineTimer m_settledAt{QDeadlineTimer::Forever};
    bool m_peaksListened = false;
    // Digital silence received in a row, and how much of it lets the stream rest.
    std::size_t m_silentBytes = 0;
    std::size_t m_restAfterBytes = 0;
    // The stream woke from a rest: the next block begins with the silence before the sound.
    bool m_resumed = false;

    // The thread's life past its first start: ended while idle, made again by a listener,
    // never after the capture is stopped.
    QMutex m_lifeMutex;
    bool m_idleEnded = false;
    bool m_stopped = false;
};
