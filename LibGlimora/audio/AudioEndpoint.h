#pragma once

#include <QString>
#include <QtGlobal>

// The sample layout of an audio stream, in the resampler's terms.
struct AudioStreamFormat {
    int sampleFormat = -1; // an AVSampleFormat, packed; -1 when none
    int sampleRate = 0;
    int channels = 0;
    quint64 channelMask = 0; // channel-layout bits, one per channel
};

// One audio output device as the sound server describes it: a sink, heard through its monitor
// source.
struct AudioEndpoint {
    QString id;            // the sink's name: the capturer id everywhere in the program
    QString description;   // the friendly name shown to the user
    QString monitorSource; // the source that carries what the sink plays
    quint32 index = 0xFFFFFFFFu;
    int serverSampleFormat = -1; // the sink's own sample format, in the sound server's terms
    int sampleRate = 0;
    int channels = 0;
    quint64 channelMask = 0;

    bool isValid() const { return !id.isEmpty(); }
};
