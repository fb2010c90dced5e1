/*
 * Stacks the audio source chooser above the gradient form and hands both their worker: the chooser
 * gets the mode itself, the form the mood shadow inside it.
 */
#include "MM2SOptWid.h"

#include "MediaSourceOptWidget.h"
#include "MoodShadow.h"
#include "MusicMode2.h"
#include "SFrmMoodShadow.h"

#include <QDebug>
#include <QGridLayout>

MM2SOptWid::MM2SOptWid(QWidget *parent)
    : AbsWorkerWidget(parent) {
    auto *grid = new QGridLayout(this);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    chooser = new MediaSourceOptWidget(this);
    grid->addWidget(chooser);
    const int chooserHeight = chooser->minimumHeight();
    form = new SFrmMoodShadow(this);
    grid->addWidget(form, 1, 0);
    const int formHeight = form->maximumHeight();
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    // Fixes the height at the chooser's minimum plus the form's maximum, overriding the expanding
    // policy.
    setFixedHeight(chooserHeight + formHeight);
}

MM2SOptWid::~MM2SOptWid() = default;

void MM2SOptWid::connectToWorker(IEffectWorkerPtr worker) {
    // Comes before the type check, so the chooser receives even a worker that the form cannot use.
    chooser->setEffectWorker(worker);
    auto *mode = qobject_cast<MusicMode2 *>(worker.data());
    if (!mode) {
        qCritical() << "[MM2SOptWid]: The worker is no music mode 2.";
        return;
    }
    // Null before the mode's first load: the form then keeps no worker.
    form->setEffectWorker(mode->moodShadow());
}
