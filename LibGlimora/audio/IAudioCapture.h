#pragma once

#include "SoundChannel.h"
#include "libglimora_export.h"

#include <QObject>
#include <QVector>

// A source of band spectra of recorded audio; spectra arrive through spectrumsChanged.
class LIBGLIMORA_EXPORT IAudioCapture : public QObject {
    Q_OBJECT
public:
    explicit IAudioCapture(QObject *parent = nullptr);
    ~IAudioCapture() override;

Q_SIGNALS:
    void spectrumsChanged(QVector<SoundChannel> spectrums);
};
