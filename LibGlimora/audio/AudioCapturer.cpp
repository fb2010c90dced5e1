#include "AudioCapturer.h"

#include "AudioDeviceEnumerator.h"
#include "BandSpectrum.h"
#include "PeakMeter.h"
#include "PulseRecordStream.h"
#include "Utils.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMetaMethod>
#include <QMutexLocker>

#include <cstring>

#include <pulse/pulseaudio.h>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace {
// How long loading waits for the sound server at each step.
constexpr int kOpenTimeoutMs = 5000;
// Peak levels are reported at the frame rate of the effects.
constexpr int kPeakIntervalMs = 33;
// A record stream the server refused or ended is asked for again after this back-off, doubled
// at every failure in a row up to the longest: an effect hears again within a few seconds, and
// a server that keeps refusing is not pressed.
constexpr int kFirstRetryMs = 250;
constexpr int kLongestRetryMs = 4000;
// A stream made after failures must live this long before the back-off starts afresh: a server
// that ends every stream as soon as it is made is then pressed no harder than one that refuses.
constexpr int kSettledAfterMs = 5000;
// After this much digital silence the record stream rests and a watch listens for the next
// sound; every effect has shown the silence by then (the slowest fades over ten blocks).
constexpr int kRestAfterMs = 2000;
// How long an ended stream waits for the server to say whether its sink is still there.
constexpr int kAskDeviceTimeoutMs = 1000;
// A capturer nobody listens to may wait for hours (a colour effect in the tray): after this
// long without a listener its thread ends, with its connection to the server, and the next
// listener makes it again.
constexpr int kIdleEndMs = 10000;

bool allZero(const uint8_t *data, std::size_t size) {
    return size == 0 || (data[0] == 0 && std::memcmp(data, data + 1, size - 1) == 0);
}

const QMetaMethod &peaksSignal() {
    static const QMetaMethod signal =
        QMetaMethod::fromSignal(&AudioCapturer::channelsPeakValuesChanged);
    return signal;
}

// The stream is recorded in the sink's own sample format where the analysis reads it; any
// other format (24-bit, big-endian, companded) is recorded as 16-bit integers instead.
int recordFormat(int serverFormat) {
    switch (serverFormat) {
    case PA_SAMPLE_U8:
        return AV_SAMPLE_FMT_U8;
    case PA_SAMPLE_S16NE:
        return AV_SAMPLE_FMT_S16;
    case PA_SAMPLE_S32NE:
        return AV_SAMPLE_FMT_S32;
    case PA_SAMPLE_FLOAT32NE:
        return AV_SAMPLE_FMT_FLT;
    default:
        return AV_SAMPLE_FMT_S16;
    }
}
} // namespace

AudioCapturer::AudioCapturer(int lowFrequency, int highFrequency, QObject *parent)
    : QThread(parent)
    , m_lowFrequency(lowFrequency)
    , m_highFrequency(highFrequency)
    , m_stream(std::make_unique<PulseRecordStream>())
    , m_backoff(kFirstRetryMs, kLongestRetryMs, 0) {
    setObjectName(QStringLiteral("AudioCapturer"));
    registerAudioMetaTypes();
}

AudioCapturer::~AudioCapturer() {
    stopCapture();
}

long AudioCapturer::load(const AudioEndpoint &device) {
    m_format = AudioStreamFormat();
    m_format.sampleFormat = recordFormat(device.serverSampleFormat);
    m_format.sampleRate = device.sampleRate;
    m_format.channels = device.channels;
    m_format.channelMask = device.channelMask;

    const long hr = m_stream->open(device, m_format, kOpenTimeoutMs);
    if (!hrSucceeded(hr)) {
        return hr;
    }
    m_peaks = std::make_unique<PeakMeter>(m_format);
    m_stream->setDataHandler(
        [this](const uint8_t *data, std::size_t bytes) { processSamples(data, bytes); });
    m_stream->setSoundHandler([this] { wake(); });
    m_source = device.monitorSource;
    qInfo().noquote() << "[AudioCapturer]: Ready to record" << device.monitorSource << "at"
                      << m_format.sampleRate << "Hz," << m_format.channels << "channels";
    return HResult::Ok;
}

bool AudioCapturer::prepareSpectrum() {
    if (m_spectrum) {
        return true;
    }
    auto spectrum = std::make_unique<BandSpectrum>();
    if (!spectrum->setInputFormat(m_format)) {
        return false;
    }
    const int rate = m_format.sampleRate;
    spectrum->setBand(BandSpectrum::edgeBin(m_lowFrequency, rate, BandSpectrum::kBins),
                      BandSpectrum::edgeBin(m_highFrequency, rate, BandSpectrum::kBins));
    m_block.resize(spectrum->blockBytes());
    m_blockFill = 0;
    m_restAfterBytes = static_cast<std::size_t>(spectrum->blockBytes()) /
                       BandSpectrum::kBlockFrames * static_cast<std::size_t>(rate) * kRestAfterMs /
                       1000;
    m_spectrum = std::move(spectrum);
    return true;
}

QString AudioCapturer::loadFailure() const {
    return m_stream->lastFailure();
}

AudioStreamFormat AudioCapturer::Format() const {
    return m_format;
}

void AudioCapturer::run() {
    if (!m_peaks) {
        return;
    }
    QElapsedTimer clock;
    clock.start();
    QDeadlineTimer idleEnd(QDeadlineTimer::Forever);
    while (!isInterruptionRequested()) {
        const bool wasRecording = m_stream->isRecording();
        if (!followRecording()) {
            break;
        }
        const bool recording = m_stream->isRecording();
        if (recording && !wasRecording) {
            clock.restart();
        }
        // The peaks are metered only while someone listens to them; a listener that comes
        // starts from a fresh period.
        const bool peaksListened = recording && isSignalConnected(peaksSignal());
        if (peaksListened != m_peaksListened) {
            m_peaksListened = peaksListened;
            m_peaks->takeTexts();
            clock.restart();
        }
        followResting();
        // Unless it meters peaks, the loop waits for the audio itself, the next change of heart
        // or a server event, with no timer. A change asked for while the stream was being stopped
        // (whose wait took the wake-up) is followed without waiting; a refused stream is asked for
        // again when its back-off is over.
        int waitMs = -1;
        if (isInterruptionRequested()) {
            waitMs = 0;
        } else if (m_recordingWanted.load() != recording) {
            waitMs = m_recordingWanted.load()
                         ? static_cast<int>(qMax<qint64>(0, m_retryAt.remainingTime()))
                         : 0;
        } else if (m_peaksListened) {
            qint64 left = kPeakIntervalMs - clock.elapsed();
            if (left <= 0) {
                handlePeakValues();
                clock.restart();
                left = kPeakIntervalMs;
            }
            waitMs = static_cast<int>(left);
        }
        const int settleMs = followSettling();
        if (settleMs >= 0 && (waitMs < 0 || settleMs < waitMs)) {
            waitMs = settleMs;
        }
        const bool idle = !recording && !m_recordingWanted.load() && m_backoff.failures() == 0;
        if (!idle) {
            idleEnd = QDeadlineTimer(QDeadlineTimer::Forever);
        } else if (idleEnd.isForever()) {
            idleEnd.setRemainingTime(kIdleEndMs);
        } else if (idleEnd.hasExpired() && endWhileIdle()) {
            break;
        }
        if (idle && (waitMs < 0 || idleEnd.remainingTime() < waitMs)) {
            waitMs = static_cast<int>(qMax<qint64>(0, idleEnd.remainingTime()));
        }
        if (!m_stream->iterate(waitMs)) {
            loseStream();
        }
    }
    // The stream goes with the thread, even while an effect still holds the object: closing
    // the connection ends it, and any stream still being made, on the server at once.
    m_stream->closeConnection();
}

bool AudioCapturer::followRecording() {
    const bool wanted = m_recordingWanted.load();
    // A run of failures ends when nobody listens: the next listening is a start of its own,
    // asked for at once.
    if (!wanted && m_backoff.failures() > 0) {
        qInfo().noquote() << "[AudioCapturer]: Recording" << m_source << "ends after"
                          << m_backoff.failures() << "failures in a row: no effect listens";
        endFailureRun();
    }
    if (wanted == m_stream->isRecording()) {
        return true;
    }
    if (!wanted) {
        m_stream->stopRecording();
        forgetPartial();
        qInfo().noquote() << "[AudioCapturer]: Recording" << m_source << "stops: no effect listens";
        return true;
    }
    if (!m_retryAt.hasExpired()) {
        return true;
    }
    // An ask after a failure belongs to the run of failures, which is logged on its own.
    if (m_backoff.failures() == 0) {
        qInfo().noquote() << "[AudioCapturer]: Recording" << m_source
                          << "starts: an effect listens";
    }
    // The analysis and its libraries are set up by the first holder: a program that never
    // listens never touches them.
    if (!prepareSpectrum()) {
        return false;
    }
    if (!startStream()) {
        scheduleRetry(m_stream->lastFailure() + QLatin1Char(' ') + m_source);
    }
    return true;
}

bool AudioCapturer::startStream() {
    if (!m_stream->isConnected() && !hrSucceeded(m_stream->reconnect(kOpenTimeoutMs))) {
        return false;
    }
    return m_stream->startRecording();
}

void AudioCapturer::loseStream() {
    const QString why = QStringLiteral("An error was happended. code: %1 %2 %3")
                            .arg(m_stream->lastError())
                            .arg(QString::fromUtf8(pa_strerror(m_stream->lastError())), m_source);
    m_stream->stopRecording();
    // A sink that is removed, or a sound server that restarts, ends the stream as a matter of
    // course; the manager drops the capturer with the device. Only a stream ended while its
    // device stays is a failure.
    const bool deviceGone = m_stream->sinkGone(kAskDeviceTimeoutMs);
    // A connection the server dropped is made anew by the next start, not while nobody holds.
    if (!m_stream->isConnected()) {
        m_stream->closeConnection();
    }
    forgetPartial();
    if (m_recordingWanted.load()) {
        scheduleRetry(why, deviceGone);
    } else if (deviceGone) {
        qInfo().noquote() << "[AudioCapturer]:" << why;
    } else {
        qCritical().noquote() << "[AudioCapturer]:" << why;
    }
}

// The record stream rests through a long digital silence unless someone meters the peaks,
// whose effects keep moving in silence; it wakes for the first sound or a new peak listener.
void AudioCapturer::followResting() {
    if (!m_stream->isRecording()) {
        return;
    }
    if (m_stream->isResting()) {
        if (m_peaksListened) {
            wake();
        }
    } else if (!m_peaksListened && m_silentBytes >= m_restAfterBytes &&
               m_stream->setResting(true)) {
        forgetPartial();
    }
}

void AudioCapturer::wake() {
    if (m_stream->setResting(false)) {
        m_silentBytes = 0;
        m_resumed = true;
    }
}

// The first failure of a run is logged with its cause; the later ones are counted and told in
// one line whenever the back-off is at its longest, so that a server that ends every stream
// writes a line every few seconds at most.
void AudioCapturer::scheduleRetry(const QString &why, bool deviceGone) {
    const int pauseMs = m_backoff.fail();
    m_retryAt.setRemainingTime(pauseMs);
    m_settledAt = QDeadlineTimer(QDeadlineTimer::Forever);
    int untold = 0;
    if (!m_backoff.takeLogTurn(&untold)) {
        return;
    }
    if (m_backoff.failures() == 1) {
        const QString line = QStringLiteral("[AudioCapturer]: %1; asked for again in %2 ms")
                                 .arg(why, QString::number(pauseMs));
        if (deviceGone) {
            qInfo().noquote() << line;
        } else {
            qCritical().noquote() << line;
        }
        return;
    }
    qWarning().noquote() << QStringLiteral("[AudioCapturer]: Recording %1: %2 more %3, "
                                           "%4 in a row (the last: %5); asked for again "
                                           "in %6 ms")
                                .arg(m_source, QString::number(untold),
                                     untold == 1 ? QStringLiteral("failure")
                                                 : QStringLiteral("failures"),
                                     QString::number(m_backoff.failures()), why,
                                     QString::number(pauseMs));
}

int AudioCapturer::followSettling() {
    if (m_backoff.failures() == 0 || !m_stream->isStreaming()) {
        m_settledAt = QDeadlineTimer(QDeadlineTimer::Forever);
        return -1;
    }
    if (m_settledAt.isForever()) {
        m_settledAt.setRemainingTime(kSettledAfterMs);
    }
    if (!m_settledAt.hasExpired()) {
        return static_cast<int>(qMax<qint64>(1, m_settledAt.remainingTime()));
    }
    qInfo().noquote() << "[AudioCapturer]: Recording" << m_source << "runs again after"
                      << m_backoff.failures() << "failures in a row";
    endFailureRun();
    return -1;
}

void AudioCapturer::endFailureRun() {
    m_backoff.reset();
    m_retryAt = QDeadlineTimer();
    m_settledAt = QDeadlineTimer(QDeadlineTimer::Forever);
}

void AudioCapturer::forgetPartial() {
    m_blockFill = 0;
    m_silentBytes = 0;
    m_resumed = false;
    m_peaks->takeTexts();
}

void AudioCapturer::connectNotify(const QMetaMethod &signal) {
    if (signal == peaksSignal()) {
        m_stream->wakeup();
    }
}

void AudioCapturer::setRecording(bool on) {
    m_recordingWanted = on;
    if (on) {
        QMutexLocker lock(&m_lifeMutex);
        if (m_idleEnded && !m_stopped) {
            m_idleEnded = false;
            // The thread is past its last look at the wish: it is let finish, then made anew.
            wait();
            start(QThread::InheritPriority);
            return;
        }
    }
    m_stream->wakeup();
}

bool AudioCapturer::endWhileIdle() {
    QMutexLocker lock(&m_lifeMutex);
    // A listener that came since the loop looked keeps the thread.
    if (m_recordingWanted.load() || m_stopped) {
        return false;
    }
    m_idleEnded = true;
    return true;
}

void AudioCapturer::processSamples(const uint8_t *data, std::size_t size) {
    // What was on its way when the stream came to rest is silence that has been shown.
    if (m_stream->isResting()) {
        return;
    }
    m_silentBytes = allZero(data, size) ? m_silentBytes + size : 0;
    if (m_peaksListened) {
        m_peaks->take(data, size);
    }
    // The analysis costs nothing while nobody listens; the block gathered so far is kept.
    static const QMetaMethod spectrumSignal =
        QMetaMethod::fromSignal(&AudioCapturer::spectrumsChanged);
    if (!isSignalConnected(spectrumSignal)) {
        return;
    }
    const std::size_t blockSize = static_cast<std::size_t>(m_block.size());
    if (m_resumed) {
        m_resumed = false;
        // What came before the sound was digital silence, which the block begins with: the
        // first sound is analysed once half a block of it has come, in the middle of the
        // window rather than at its faded edge.
        if (m_blockFill == 0) {
            m_blockFill = blockSize / 2;
            std::memset(m_block.data(), 0, m_blockFill);
        }
    }
    while (size > 0) {
        const std::size_t take = qMin(size, blockSize - m_blockFill);
        std::memcpy(m_block.data() + m_blockFill, data, take);
        m_blockFill += take;
        data += take;
        size -= take;
        if (m_blockFill == blockSize) {
            calculateSpectrum();
            m_blockFill = 0;
        }
    }
}

void AudioCapturer::calculateSpectrum() {
    QVector<SoundChannel> result;
    if (m_spectrum->analyse(m_block.constData(), m_stream->volumeDivisor(), result)) {
        Q_EMIT spectrumsChanged(result);
    }
}

void AudioCapturer::handlePeakValues() {
    Q_EMIT channelsPeakValuesChanged(m_peaks->takeTexts());
}

AudioEndpoint AudioCapturer::DeviceSelect(const AudioDeviceEnumerator &enumerator) {
    return enumerator.endpoint(enumerator.defaultRenderDeviceId());
}

void AudioCapturer::abortLoad() {
    m_stream->abort();
}

void AudioCapturer::stopCapture() {
    {
        QMutexLocker lock(&m_lifeMutex);
        m_stopped = true;
    }
    requestInterruption();
    // Also ends a reconnection that waits for a server that does not answer.
    m_stream->abort();
    wait();
}
