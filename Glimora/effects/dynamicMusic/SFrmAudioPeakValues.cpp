/*
 * Fills a fixed-height panel with a single source chooser, to which connectToWorker passes the
 * worker on.
 */
#include "SFrmAudioPeakValues.h"

#include "MediaSourceOptWidget.h"

#include <QGridLayout>

SFrmAudioPeakValues::SFrmAudioPeakValues(QWidget *parent)
    : AbsWorkerWidget(parent) {
    auto *grid = new QGridLayout(this);
    grid->setSpacing(0);
    grid->setContentsMargins(0, 0, 0, 0);
    // The panel is the chooser's Qt parent and deletes it, so the destructor frees nothing itself.
    chooser = new MediaSourceOptWidget(this);
    grid->addWidget(chooser, 0, 0);
    setFixedHeight(kHeight);
}

SFrmAudioPeakValues::~SFrmAudioPeakValues() = default;

void SFrmAudioPeakValues::connectToWorker(IEffectWorkerPtr worker) {
    chooser->setEffectWorker(worker);
}
