/*
 * Takes in audio bytes written to it as a QIODevice and emits the spectrums its analyzer makes of
 * them.
 */
#include "AudioReader.h"

#include "QtAudioCapture.h"

AudioReader::AudioReader(QtAudioCapture *owner, QObject *parent)
    : QIODevice(parent)
    , m_owner(owner) {
    registerAudioMetaTypes();
}

qint64 AudioReader::readData(char *, qint64) {
    return 0;
}

qint64 AudioReader::writeData(const char *data, qint64 length) {
    if (data == nullptr || length <= 0) {
        return 0;
    }
    // Nobody listens: the bytes count as taken, unanalysed.
    if (m_owner != nullptr && m_owner->isListened()) {
        // One write may yield no spectrum or several; each is emitted in turn before the write
        // returns.
        for (const QVector<SoundChannel> &spectrum : m_analyzer.feed(data, length)) {
            Q_EMIT spectrumChanged(spectrum);
        }
    }
    return length;
}
