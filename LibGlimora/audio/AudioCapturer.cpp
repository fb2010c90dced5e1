#include "AudioCapturer.h"

#include "AudioDeviceEnumerator.h"
#include "BandSpectrum.h"
#include "PeakMeter.h"
#include "PulseRecordStream.h"
#include "Utils.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMetaMethod>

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
// The longest the capture loop waits for audio before it looks at the clock again.
constexpr int kPollMs = 15;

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
    , m_stream(std::make_unique<PulseRecordStream>()) {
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
    m_spectrum = std::move(spectrum);
    return true;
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
    bool ok = true;
    while (ok && !isInterruptionRequested()) {
        const bool wasRecording = m_stream->isRecording();
        if (!followRecording()) {
            break;
        }
        // Unheld, the loop waits for the next change of heart or a server event, with no timer.
        // A change asked for while the stream was being stopped (whose wait took the wake-up)
        // is followed without waiting.
        int waitMs = -1;
        if (isInterruptionRequested() || m_recordingWanted.load() != m_stream->isRecording()) {
            waitMs = 0;
        } else if (m_stream->isRecording()) {
            if (!wasRecording) {
                clock.restart();
            }
            qint64 left = kPeakIntervalMs - clock.elapsed();
            if (left <= 0) {
                handlePeakValues();
                clock.restart();
                left = kPeakIntervalMs;
            }
            waitMs = static_cast<int>(qMin<qint64>(left, kPollMs));
        }
        ok = m_stream->iterate(waitMs);
    }
    if (!ok) {
        qCritical().noquote() << "An error was happended. code: " +
                                     QString::number(m_stream->lastError())
                              << pa_strerror(m_stream->lastError());
    }
    // The stream goes with the thread, even while an effect still holds the object.
    m_stream->stopRecording();
    m_stream->iterate(0);
}

bool AudioCapturer::followRecording() {
    const bool wanted = m_recordingWanted.load();
    if (wanted == m_stream->isRecording()) {
        return true;
    }
    if (wanted) {
        qInfo().noquote() << "[AudioCapturer]: Recording" << m_source
                          << "starts: an effect listens";
        // The analysis and its libraries are set up by the first holder: a program that never
        // listens never touches them.
        return prepareSpectrum() && m_stream->startRecording();
    }
    m_stream->stopRecording();
    // A block or a peak begun before the pause would mix old audio into the next result.
    m_blockFill = 0;
    m_peaks->takeTexts();
    qInfo().noquote() << "[AudioCapturer]: Recording" << m_source << "stops: no effect listens";
    return true;
}

void AudioCapturer::setRecording(bool on) {
    m_recordingWanted = on;
    m_stream->wakeup();
}

void AudioCapturer::processSamples(const uint8_t *data, std::size_t size) {
    m_peaks->take(data, size);
    // The analysis costs nothing while nobody listens; the block gathered so far is kept.
    static const QMetaMethod spectrumSignal =
        QMetaMethod::fromSignal(&AudioCapturer::spectrumsChanged);
    if (!isSignalConnected(spectrumSignal)) {
        return;
    }
    const std::size_t blockSize = static_cast<std::size_t>(m_block.size());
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
    requestInterruption();
    m_stream->wakeup();
    wait();
}
