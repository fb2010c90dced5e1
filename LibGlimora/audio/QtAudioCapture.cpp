/*
 * Records from a Qt audio input and passes on the spectra its reader produces. Input and reader
 * live on a worker thread; the capture object's own thread controls them and receives the spectra
 * through a queued connection before emitting them again. Choosing a device stops the old input,
 * then builds a new reader and input. Destroying an input is what releases its reader, so the two
 * go in that order.
 */
#include "QtAudioCapture.h"

#include "AudioReader.h"
#include "ThreadStart.h"

#include <QAudioInput>
#include <QDebug>
#include <QMetaMethod>
#include <QThread>

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace {
// The input's buffer: small, so spectra follow the sound closely.
constexpr int kBufferBytes = 2048;

AVSampleFormat sampleFormat(const QAudioFormat &format) {
    // Byte order matters only above 8 bits: a big-endian 16-bit format is refused here, an 8-bit
    // one goes on.
    if (format.byteOrder() != QAudioFormat::LittleEndian && format.sampleSize() > 8) {
        return AV_SAMPLE_FMT_NONE;
    }
    switch (format.sampleType()) {
    case QAudioFormat::SignedInt:
        return format.sampleSize() == 16   ? AV_SAMPLE_FMT_S16
               : format.sampleSize() == 32 ? AV_SAMPLE_FMT_S32
                                           : AV_SAMPLE_FMT_NONE;
    case QAudioFormat::UnSignedInt:
        return format.sampleSize() == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_NONE;
    case QAudioFormat::Float:
        return format.sampleSize() == 32   ? AV_SAMPLE_FMT_FLT
               : format.sampleSize() == 64 ? AV_SAMPLE_FMT_DBL
                                           : AV_SAMPLE_FMT_NONE;
    default:
        return AV_SAMPLE_FMT_NONE;
    }
}
} // namespace

QtAudioCapture::QtAudioCapture(QObject *parent)
    : IAudioCapture(parent)
    , m_workerThread(new QThread) {
    m_workerThread->setObjectName(QStringLiteral("QtAudioCapture"));
    ThreadStart::start(*m_workerThread);
}

QtAudioCapture::~QtAudioCapture() {
    // Comes before quit because the stop is run by the worker's event loop.
    stopInput();
    if (m_workerThread->isRunning()) {
        m_workerThread->quit();
        m_workerThread->wait();
    }
    // The thread has ended: what it still owned can go from here.
    delete m_reader;
    delete m_workerThread;
}

bool QtAudioCapture::setDevice(const QAudioDeviceInfo &device) {
    m_deviceInfo = device;
    startInput();
    return true;
}

bool QtAudioCapture::isListened() const {
    static const QMetaMethod signal = QMetaMethod::fromSignal(&IAudioCapture::spectrumsChanged);
    return isSignalConnected(signal);
}

void QtAudioCapture::startInput() {
    stopInput();
    const QAudioFormat format = m_deviceInfo.preferredFormat();
    const AVSampleFormat avFormat = sampleFormat(format);
    if (avFormat == AV_SAMPLE_FMT_NONE) {
        qCritical() << "[QtAudioCapture]: Unknown sample format" << -1;
        return;
    }
    m_reader = new AudioReader(this);
    AVChannelLayout layout;
    av_channel_layout_default(&layout, format.channelCount());
    // Only a native-order layout holds a mask: 2 channels give stereo, mask 3; a count without a
    // default layout gives 0.
    const quint64 mask = layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
    av_channel_layout_uninit(&layout);
    m_reader->analyzer().setInputFormat(avFormat, format.sampleRate(), mask);
    m_reader->moveToThread(m_workerThread);

    // The input is made on the worker thread: its back end, which it does not parent, belongs
    // to the thread that makes it and runs its timers there.
    AudioReader *reader = m_reader;
    const QAudioDeviceInfo device = m_deviceInfo;
    // Blocks until m_input is set, as the connections below need it; called from the worker thread
    // itself, it would deadlock.
    QMetaObject::invokeMethod(
        reader,
        [this, device, format] {
            m_input = new QAudioInput(device, format);
            // Takes effect only if set before start. For 16-bit stereo, 2048 bytes are 512 frames,
            // about 11 ms at 48000 Hz.
            m_input->setBufferSize(kBufferBytes);
        },
        Qt::BlockingQueuedConnection);

    connect(
        m_reader, &AudioReader::spectrumChanged, this,
        [this](QVector<SoundChannel> spectrums) { Q_EMIT spectrumsChanged(spectrums); },
        Qt::QueuedConnection);
    connect(
        m_input, &QObject::destroyed, this,
        [this, reader] {
            reader->close();
            reader->deleteLater();
            // After a change of device m_reader is already the next reader, which this late,
            // queued call must leave alone.
            if (m_reader == reader) {
                m_reader = nullptr;
            }
        },
        Qt::QueuedConnection);
    // Write-only, because the input pushes the recorded bytes into the reader.
    if (!m_reader->open(QIODevice::WriteOnly)) {
        qCritical() << "[QtAudioCapture]: Failed to open the QtAudioReader instance";
        return;
    }
    QAudioInput *input = m_input;
    QMetaObject::invokeMethod(
        input, [input, reader] { input->start(reader); }, Qt::QueuedConnection);
}

void QtAudioCapture::stopInput() {
    if (m_input == nullptr) {
        return;
    }
    QAudioInput *input = m_input;
    m_input = nullptr;
    if (m_workerThread->isRunning()) {
        // Waits, so that the old input has stopped writing to its reader before a new pair is
        // built.
        QMetaObject::invokeMethod(
            input, [input] { input->stop(); }, Qt::BlockingQueuedConnection);
    } else {
        input->stop();
    }
    input->deleteLater();
}
