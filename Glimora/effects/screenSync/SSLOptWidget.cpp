/*
 * Builds the grid-size boxes, the reset button and the layout editor, and carries edits from them
 * into the bound FullScreenMode. The constructor creates the widgets before it connects their
 * signals, so filling in the start values reaches no slot. A size change, a reset or a change of
 * device direction ends in reloadFromWorker, which fills the panel from the worker. A dropped
 * square takes a shorter way: its cell goes to the worker and nothing is read back.
 */
#include "SSLOptWidget.h"

#include "FullScreenMode.h"
#include "LogManager.h"
#include "ScreenSyncEditScene.h"
#include "ScreenSyncEditView.h"
#include "ScrollWheelGuard.h"

#include <QDebug>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QSpinBox>

#include <log4cplus/loggingmacros.h>

namespace {
const char *const kSpinBoxStyle = "QSpinBox {\n"
                                  "    border-radius: 5px;\n"
                                  "    border: 2px solid rgb(61, 61, 61);\n"
                                  "    color: rgb(248, 248, 248);\n"
                                  "}\n";
const char *const kButtonStyle = "QPushButton {\n"
                                 "    background-color: rgb(54, 54, 54);\n"
                                 "    border-radius: 5px;\n"
                                 "    border: 2px solid rgb(61, 61, 61);\n"
                                 "    padding: 5px;\n"
                                 "    color: rgb(248, 248, 248);\n"
                                 "}\n"
                                 "QPushButton:hover {\n"
                                 "    background-color: rgb(61, 61, 61);\n"
                                 "}\n"
                                 "QPushButton:pressed {\n"
                                 "    background-color: rgb(41, 41, 41);\n"
                                 "}\n";

QSpinBox *gridBox(QWidget *parent, const char *name, int min, int max, int value) {
    auto *box = new QSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    // The range goes in before the value: a new QSpinBox spans 0 to 99 and setValue clamps to the
    // range in force, so a start value of 120 set first would become 99.
    box->setRange(min, max);
    box->setValue(value);
    box->setButtonSymbols(QAbstractSpinBox::NoButtons);
    box->setMinimumWidth(50);
    box->setStyleSheet(QString::fromLatin1(kSpinBoxStyle));
    // A size typed digit by digit is applied once it is complete: typing 120 must not pass
    // through a one-column grid that pulls every LED into the first column.
    box->setKeyboardTracking(false);
    return box;
}
} // namespace

SSLOptWidget::SSLOptWidget(QWidget *parent)
    : AbsWorkerWidget(parent) {
    setupUi();
    // The grid size must not follow a wheel turned over the editor on the way to zooming it.
    ScrollWheelGuard::guard(this);
    connect(strapEditor->editScene(), &ScreenSyncEditScene::ledItemPosChanged, this,
            &SSLOptWidget::onLedItemPosChanged);
    connect(widthBox, qOverload<int>(&QSpinBox::valueChanged), this,
            &SSLOptWidget::onScreenSizeChanged);
    connect(heightBox, qOverload<int>(&QSpinBox::valueChanged), this,
            &SSLOptWidget::onScreenSizeChanged);
    connect(resetBtn, &QPushButton::clicked, this, &SSLOptWidget::onResetBtnClicked);
    resetBtn->setProperty("class", QStringLiteral("Button1"));
}

SSLOptWidget::~SSLOptWidget() = default;

void SSLOptWidget::setupUi() {
    setObjectName(QStringLiteral("SSLOptWidget"));
    resize(843, 620);
    gridLayout_2 = new QGridLayout(this);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    gridLayout_2->setSpacing(0);

    widget = new QWidget(this);
    widget->setObjectName(QStringLiteral("widget"));
    gridLayout = new QGridLayout(widget);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->setContentsMargins(9, 9, 9, 0);
    label = new QLabel(widget);
    label->setObjectName(QStringLiteral("label"));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    widthBox = gridBox(widget, "widthBox", 10, FullScreenMode::kMaxGridWidth,
                       FullScreenMode::kDefaultGridWidth);
    label_2 = new QLabel(widget);
    label_2->setObjectName(QStringLiteral("label_2"));
    label_2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label_2->setMinimumWidth(20);
    heightBox = gridBox(widget, "heightBox", 5, FullScreenMode::kMaxGridHeight,
                        FullScreenMode::kDefaultGridHeight);
    resetBtn = new QPushButton(widget);
    resetBtn->setObjectName(QStringLiteral("resetBtn"));
    resetBtn->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    resetBtn->setMinimumWidth(77);
    resetBtn->setMaximumHeight(30);
    resetBtn->setStyleSheet(QString::fromLatin1(kButtonStyle));
    gridLayout->addWidget(label, 0, 0);
    gridLayout->addWidget(widthBox, 0, 1);
    gridLayout->addWidget(label_2, 0, 2);
    gridLayout->addWidget(heightBox, 0, 3);
    gridLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0,
                        4);
    gridLayout->addWidget(resetBtn, 0, 5);
    // The outer layout has no spacing and this one no bottom margin, so this row makes the gap
    // between the controls and the editor.
    gridLayout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Fixed), 1, 4);

    strapEditor = new ScreenSyncEditView(this);
    strapEditor->setObjectName(QStringLiteral("strapEditor"));
    gridLayout_2->addWidget(widget, 0, 0);
    gridLayout_2->addWidget(strapEditor, 1, 0);
    retranslateUi();
}

void SSLOptWidget::retranslateUi() {
    setWindowTitle(tr("Form"));
    label->setText(tr("W:"));
    label_2->setText(tr("H:"));
    resetBtn->setText(tr("重置"));
}

void SSLOptWidget::changeEvent(QEvent *event) {
    // retranslateUi sets the window title, which can raise a change event of its own; the type
    // check keeps that one from calling retranslateUi again.
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
    }
    QWidget::changeEvent(event);
}

FullScreenMode *SSLOptWidget::shownWorker() const {
    // The cast gives null both when no worker is bound and when the bound one is another kind of
    // effect, so one message covers both.
    auto *worker = qobject_cast<FullScreenMode *>(effectWorker().data());
    if (worker == nullptr) {
        qCritical() << "[SSLOptWidget]: The worker is nullptr";
    }
    return worker;
}

void SSLOptWidget::connectToWorker(IEffectWorkerPtr worker) {
    auto *fullScreen = qobject_cast<FullScreenMode *>(worker.data());
    if (fullScreen == nullptr) {
        qCritical() << "[SSLOptWidget]: The worker is nullptr";
        return;
    }
    // reloadFromWorker asks effectWorker() rather than this argument, so the base class must
    // already hold the worker when it calls here.
    reloadFromWorker();
    // The worker lives on the screen-sync thread.
    connect(fullScreen, &FullScreenMode::frameSnapshot, this, &SSLOptWidget::onFrameTick,
            Qt::QueuedConnection);
    connect(fullScreen, &FullScreenMode::deviceDirChanged, this, &SSLOptWidget::onDeviceDirChanged,
            Qt::QueuedConnection);
}

void SSLOptWidget::reloadFromWorker() {
    FullScreenMode *worker = shownWorker();
    if (worker == nullptr) {
        return;
    }
    const QSize size = worker->screenSize();
    {
        // With signals on, the first setValue would call onScreenSizeChanged with the new width
        // and the old height: going from 31 x 17 to 60 x 30, the worker would be given 60 x 17
        // before the second box is filled.
        const QSignalBlocker blockWidth(widthBox);
        const QSignalBlocker blockHeight(heightBox);
        widthBox->setValue(size.width());
        heightBox->setValue(size.height());
    }
    // The order matters: setSceneSize sets the area and the grid from which the squares take their
    // size, setLEDPositions builds them unmirrored and puts the direction back to 0, and
    // setDirection then mirrors them for direction 1. With the last two swapped, a reversed strip
    // would be shown unmirrored.
    strapEditor->setSceneSize(size);
    strapEditor->editScene()->setLEDPositions(worker->ledPositions());
    strapEditor->editScene()->setDirection(worker->deviceDir());
}

void SSLOptWidget::onFrameTick(QImage frame) {
    strapEditor->setFrame(frame);
}

void SSLOptWidget::onLedItemPosChanged(int id, QPoint newPos) {
    FullScreenMode *worker = shownWorker();
    if (worker == nullptr) {
        return;
    }
    // The scene has already turned a mirrored cell back into the mode's coordinates, so it goes in
    // as it is.
    worker->setLEDPos(id, newPos);
    LOG4CPLUS_INFO(Loggers::usrOptions(),
                   "led: " << id << " position changed to Point(" << newPos.x());
}

// Both boxes send here and the argument does not tell which one changed, so both values are read.
void SSLOptWidget::onScreenSizeChanged(int) {
    const int width = widthBox->value();
    const int height = heightBox->value();
    FullScreenMode *worker = shownWorker();
    if (worker == nullptr) {
        return;
    }
    worker->setScreenSize(QSize(width, height));
    // Boxes and squares are filled from what the worker holds after the call; the blocked signals
    // keep that from coming back here.
    reloadFromWorker();
    LOG4CPLUS_INFO(Loggers::usrOptions(), "Screen size changed to Size(" << width);
}

void SSLOptWidget::onResetBtnClicked() {
    FullScreenMode *worker = shownWorker();
    if (worker == nullptr) {
        return;
    }
    worker->resetLayout();
    reloadFromWorker();
    LOG4CPLUS_INFO(Loggers::usrOptions(), "LED layout has been reseted");
}

// Setting the direction alone would not do: the scene mirrors its squares on a change to 1 but
// does not turn them back on a change to 0, so they are rebuilt from the worker's positions.
void SSLOptWidget::onDeviceDirChanged(int) {
    reloadFromWorker();
    LOG4CPLUS_INFO(Loggers::usrOptions(),
                   "The LED layout editor has responded to the device direction change");
}
