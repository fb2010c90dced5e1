#pragma once

#include "AbsWorkerWidget.h"

class MediaSourceOptWidget;

// The panel of the eight peak-level effects: the source chooser alone.
class SFrmAudioPeakValues : public AbsWorkerWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 80;

    explicit SFrmAudioPeakValues(QWidget *parent = nullptr);
    ~SFrmAudioPeakValues() override;

    MediaSourceOptWidget *sourceChooser() const { return chooser; }

protected:
    void connectToWorker(IEffectWorkerPtr worker) override;

private:
    MediaSourceOptWidget *chooser = nullptr;
};
