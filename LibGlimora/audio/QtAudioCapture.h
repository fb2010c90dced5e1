#pragma once

#include "IAudioCapture.h"
#include "libglimora_export.h"

#include <QAudioDeviceInfo>

class AudioReader;
class QAudioInput;
class QThread;

// Records an audio input device through Qt Multimedia on a worker thread of its own and turns
// it into band spectra (spectrumsChanged, on this object's thread).
class LIBGLIMORA_EXPORT QtAudioCapture : public IAudioCapture {
    Q_OBJECT
public:
    explicit QtAudioCapture(QObject *parent = nullptr);
    ~QtAudioCapture() override;

    // Records the device from now on.
    bool setDevice(const QAudioDeviceInfo &device);
    void startInput();
    void stopInput();

private:
    friend class AudioReader;
    // Whether anyone listens to the spectra; any thread.
    bool isListened() const;

    AudioReader *m_reader = nullptr;
    QAudioInput *m_input = nullptr;
    QThread *m_workerThread = nullptr;
    QAudioDeviceInfo m_deviceInfo;
};
