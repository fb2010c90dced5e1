#include "AudioCapturer.h"

#include "AudioDeviceEnumerator.h"

class PulseRecordStream {};
class BandSpectrum {};

AudioCapturer::AudioCapturer(int lowFrequency, int highFrequency, QObject *parent)
    : QThread(parent)
    , m_lowFrequency(lowFrequency)
    , m_highFrequency(highFrequency) {
    registerAudioMetaTypes();
}

AudioCapturer::~AudioCapturer() {
    stopCapture();
}

long AudioCapturer::load(const AudioEndpoint &) {
    return -1;
}

AudioStreamFormat AudioCapturer::Format() const {
    return {};
}

void AudioCapturer::run() {}

AudioEndpoint AudioCapturer::DeviceSelect(const AudioDeviceEnumerator &enumerator) {
    return enumerator.endpoint(enumerator.defaultRenderDeviceId());
}

void AudioCapturer::stopCapture() {
    requestInterruption();
    wait();
}
