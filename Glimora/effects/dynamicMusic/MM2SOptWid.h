#pragma once

#include "AbsWorkerWidget.h"

class MediaSourceOptWidget;
class SFrmMoodShadow;

// The panel of music mode 2: the source chooser and the gradient form of the mode's inner
// mood shadow.
class MM2SOptWid : public AbsWorkerWidget {
    Q_OBJECT
public:
    explicit MM2SOptWid(QWidget *parent = nullptr);
    ~MM2SOptWid() override;

    MediaSourceOptWidget *sourceChooser() const { return chooser; }
    SFrmMoodShadow *moodShadowForm() const { return form; }

protected:
    void connectToWorker(IEffectWorkerPtr worker) override;

private:
    MediaSourceOptWidget *chooser = nullptr;
    SFrmMoodShadow *form = nullptr;
};
