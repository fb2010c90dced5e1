#pragma once

#include "SoundChannel.h"
#include "SpectrumAnalyzer.h"
#include "libglimora_export.h"

#include <QIODevice>
#include <QVector>

class QtAudioCapture;

// The device the audio input writes its recorded bytes into: they are analysed while the owner
// has listeners, and every completed spectrum is announced. Nothing can be read back.
class LIBGLIMORA_EXPORT AudioReader : public QIODevice {
    Q_OBJECT
public:
    explicit AudioReader(QtAudioCapture *owner, QObject *parent = nullptr);

    SpectrumAnalyzer &analyzer() { return m_analyzer; }

Q_SIGNALS:
    void spectrumChanged(QVector<SoundChannel> s);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 length) override;

private:
    SpectrumAnalyzer m_analyzer;
    QtAudioCapture *m_owner;
};
