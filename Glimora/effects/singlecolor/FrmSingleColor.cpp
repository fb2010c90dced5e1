/*
 * Keeps a colour wheel, three number boxes and the system colour dialog on the same colour and
 * passes it to the bound SingleColor worker. Each input updates the other controls with their
 * signals blocked, so a change does not travel in a circle, and then emits colorChanged, which
 * connectToWorker() links to the worker's setColor. Binding a worker runs the other way: its
 * colour is loaded into the controls silently before the link is made.
 */
#include "FrmSingleColor.h"

#include "ColorWheel.h"
#include "SingleColor.h"

#include <QApplication>
#include <QColorDialog>
#include <QDebug>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QSpinBox>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <utility>

namespace {
const char *const kMainWindowProperty = "mainWindowPointer";
const char *const kUserLogger = "usrOptions";
constexpr int kWidth = 443;
constexpr int kHeight = 180;
} // namespace

FrmSingleColor::FrmSingleColor(QWidget *parent)
    : AbsWorkerWidget(parent) {
    setupUi();
    connect(colorWheel, &ColorWheel::colorChanged, this, &FrmSingleColor::onColorWheelChanged);
    for (QSpinBox *box : {Rbox, Gbox, Bbox}) {
        connect(box, qOverload<int>(&QSpinBox::valueChanged), this,
                &FrmSingleColor::onRGBBoxChanged);
    }
}

FrmSingleColor::~FrmSingleColor() = default;

void FrmSingleColor::setupUi() {
    setObjectName(QStringLiteral("FrmSingleColor"));
    resize(kWidth, kHeight);
    setFixedSize(kWidth, kHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));

    colorWheel = new ColorWheel(this);
    colorWheel->setObjectName(QStringLiteral("colorWheel"));
    gridLayout->addWidget(colorWheel, 0, 0, 5, 1);

    gridLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 0,
                        2);

    selectColorBtn = new QPushButton(this);
    selectColorBtn->setObjectName(QStringLiteral("selectColorBtn"));
    selectColorBtn->setProperty("class", QStringLiteral("Button1"));
    gridLayout->addWidget(selectColorBtn, 1, 2);

    // Creates one label and box pair and stores both through the reference parameters, so the
    // members are null until their row is added. The range 0 to 255 keeps boxesColor() valid for
    // every input.
    const auto addRow = [this](int row, QLabel *&rowLabel, const char *labelName, QSpinBox *&box,
                               const char *boxName) {
        rowLabel = new QLabel(this);
        rowLabel->setObjectName(QString::fromLatin1(labelName));
        rowLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        gridLayout->addWidget(rowLabel, row, 1);
        box = new QSpinBox(this);
        box->setObjectName(QString::fromLatin1(boxName));
        box->setRange(0, 255);
        gridLayout->addWidget(box, row, 2);
    };
    addRow(2, label, "label", Rbox, "Rbox");
    addRow(3, label_2, "label_2", Gbox, "Gbox");
    addRow(4, label_3, "label_3", Bbox, "Bbox");

    gridLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 5,
                        1);
    gridLayout->setColumnStretch(0, 7);
    gridLayout->setColumnStretch(1, 1);
    gridLayout->setColumnStretch(2, 2);

    // The texts are set last because retranslateUi() uses the button and all three labels.
    connect(selectColorBtn, &QPushButton::clicked, this, &FrmSingleColor::onSelectColorBtnClicked);
    retranslateUi();
}

void FrmSingleColor::retranslateUi() {
    setWindowTitle(tr("Form"));
    selectColorBtn->setText(tr("选择颜色"));
    label->setText(tr("R: "));
    label_2->setText(tr("G: "));
    label_3->setText(tr("B: "));
}

void FrmSingleColor::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
    }
    AbsWorkerWidget::changeEvent(event);
}

// The cast fails for a null worker and for one of another type; both are logged and leave the
// controls as they were.
void FrmSingleColor::connectToWorker(IEffectWorkerPtr worker) {
    auto *single = qobject_cast<SingleColor *>(worker.data());
    if (!single) {
        qCritical() << "[FrmSingleColor]: The worker is empty.";
        return;
    }
    {
        // With the wheel blocked, its change does not reach onColorWheelChanged(), so the boxes
        // are filled by the direct call below.
        const QSignalBlocker wheelBlocker(colorWheel);
        colorWheel->setColor(single->color());
    }
    {
        // Blocking the panel itself lets the boxes update while colorChanged stays unsent, so
        // loading a colour is not reported as a user's change.
        const QSignalBlocker panelBlocker(this);
        onColorWheelChanged(single->color());
    }
    connect(this, &FrmSingleColor::colorChanged, single, &SingleColor::setColor);
}

// The boxes are set one after another, and each is blocked meanwhile. Otherwise going from red to
// blue would set Bbox first and report the mixed colour 255, 0, 255 on the way.
void FrmSingleColor::setBoxes(const QColor &color) {
    for (auto [box, value] : {std::pair{Bbox, color.blue()}, std::pair{Rbox, color.red()},
                              std::pair{Gbox, color.green()}}) {
        const QSignalBlocker blocker(box);
        box->setValue(value);
    }
}

QColor FrmSingleColor::boxesColor() const {
    return QColor(Rbox->value(), Gbox->value(), Bbox->value(), 255);
}

// Also called directly when a worker is bound and after the dialog, to fill the boxes and emit in
// one step.
void FrmSingleColor::onColorWheelChanged(QColor color) {
    setBoxes(color);
    Q_EMIT colorChanged(color);
}

void FrmSingleColor::onRGBBoxChanged(int) {
    const QColor color = boxesColor();
    {
        // The wheel works in whole HSV steps. Blocking it keeps a rounded colour from coming back
        // into the box being edited, and the exact box values are what is emitted.
        const QSignalBlocker wheelBlocker(colorWheel);
        colorWheel->setColor(color);
    }
    // The worker serves only to name the controller in the log; without one the id is empty and
    // the colour is still emitted.
    const auto *single = qobject_cast<SingleColor *>(effectWorker().data());
    const QString controllerId = single ? single->controllerId() : QString();
    LOG4CPLUS_INFO(log4cplus::Logger::getInstance(kUserLogger),
                   "Controller: " << controllerId.toStdString()
                                  << ", Single color: R: " << color.red() << " G: " << color.green()
                                  << " B: " << color.blue());
    Q_EMIT colorChanged(color);
}

void FrmSingleColor::onSelectColorBtnClicked() {
    // The main window publishes itself as an object; anything else there is no parent.
    QWidget *dialogParent =
        qobject_cast<QWidget *>(qApp->property(kMainWindowProperty).value<QObject *>());
    // The dialog opens on the colour in the boxes and returns an invalid colour when cancelled, in
    // which case nothing changes.
    const QColor chosen = QColorDialog::getColor(boxesColor(), dialogParent, tr("选择颜色"));
    if (!chosen.isValid()) {
        return;
    }
    {
        // The blocked wheel emits nothing, so the call below sends the chosen colour once.
        const QSignalBlocker wheelBlocker(colorWheel);
        colorWheel->setColor(chosen);
    }
    onColorWheelChanged(chosen);
}
