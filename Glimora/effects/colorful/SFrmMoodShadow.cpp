/*
 * Edits the gradients of a MoodShadow worker and keeps three lists in step: the worker's
 * gradients, the rows of the combo box and the delegate's preview stops, where one index means the
 * same gradient in each. Binding a worker refills the box and the previews, then onStrapChanged
 * loads the chosen gradient into the editor and sliders. The worker's getters read its current
 * gradient, so that choice has to be made before values are read or written. Code that fills
 * widgets blocks their signals, since those signals write to the worker.
 */
#include "SFrmMoodShadow.h"

#include "ComboBoxDelegate.h"
#include "GradientImgComboBox.h"
#include "GradientWidget.h"
#include "MoodShadow.h"

#include <QDebug>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QVBoxLayout>

#include <cmath>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace {
const char *const kUserLogger = "usrOptions";
// Used in both directions, by levelOf to place a slider and by the slider handlers to divide
// again: speed 0.5 is position 50, range 0.25 is position 250.
constexpr double kSpeedScale = 100.0;
constexpr double kRangeScale = 1000.0;
// Stored values are decimal fractions that doubles hold only approximately (0.29 * 100 is
// 28.999...): a value this close to a whole slider step is that step.
constexpr double kLevelEpsilon = 1e-6;

// Scales a value to a slider position. 0.29 * 100 falls just short of 29 and is taken as 29, while
// 0.295 gives 29.5, too far from a whole step, and is cut to 29. NaN and infinity give 0, which
// the range slider raises to its minimum of 1.
int levelOf(double value, double scale) {
    const double scaled = value * scale;
    if (!std::isfinite(scaled)) {
        return 0;
    }
    const double nearest = std::round(scaled);
    if (std::abs(scaled - nearest) < kLevelEpsilon) {
        return int(nearest);
    }
    return int(std::clamp(scaled, -1e9, 1e9));
}

log4cplus::Logger userLog() {
    return log4cplus::Logger::getInstance(kUserLogger);
}
} // namespace

SFrmMoodShadow::SFrmMoodShadow(QWidget *parent)
    : AbsWorkerWidget(parent)
    , delegate(std::make_unique<ComboBoxDelegate>()) {
    setupUi();
    addBtn->setProperty("class", QStringLiteral("Button1"));
    rmBtn->setProperty("class", QStringLiteral("Button1"));
    colorStrapBox->setInsertPolicy(QComboBox::InsertAtCurrent);
    // The view does not take ownership of a delegate, so the unique_ptr member stays its owner.
    colorStrapBox->setItemDelegate(delegate.get());
}

// Members are destroyed before the QWidget base deletes its children, so the delegate would
// otherwise go first. Deleting a child also takes it off its parent's list, so it is not deleted
// twice.
SFrmMoodShadow::~SFrmMoodShadow() {
    // The box paints with the delegate until it is gone.
    delete colorStrapBox;
}

int SFrmMoodShadow::speedLevel(double speed) {
    return levelOf(speed, kSpeedScale);
}

int SFrmMoodShadow::rangeLevel(double range) {
    return levelOf(range, kRangeScale);
}

void SFrmMoodShadow::setupUi() {
    setObjectName(QStringLiteral("SFrmMoodShadow"));
    resize(kWidth, kHeight);
    setMinimumSize(kWidth, kHeight);
    setMaximumSize(kWidth, kHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    const int margin = style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    verticalLayout->setContentsMargins(margin, 0,
                                       style()->pixelMetric(QStyle::PM_LayoutRightMargin),
                                       style()->pixelMetric(QStyle::PM_LayoutBottomMargin));

    horizontalLayout_3 = new QHBoxLayout();
    horizontalLayout_3->setObjectName(QStringLiteral("horizontalLayout_3"));

    gradientEditLayout_2 = new QWidget(this);
    gradientEditLayout_2->setObjectName(QStringLiteral("gradientEditLayout_2"));
    gradientEditLayout_2->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    gradientEditLayout_2->setMinimumHeight(65);
    gradientEditLayout_2->setMaximumHeight(65);
    gradientEditLayout_2->setStyleSheet(QString());

    // The box and the editor sit in a plain widget without a layout, placed by hand: 40 pixels of
    // box above 25 of editor fill its fixed height of 65. Changing one height means changing the
    // others.
    colorStrapBox = new GradientImgComboBox(gradientEditLayout_2);
    colorStrapBox->setObjectName(QStringLiteral("colorStrapBox"));
    colorStrapBox->setGeometry(0, 0, 350, 40);
    colorStrapBox->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    colorStrapBox->setMinimumSize(350, 40);
    colorStrapBox->setMaximumSize(350, 35);
    colorStrapBox->setEditable(false);

    gradientEditor = new GradientWidget(gradientEditLayout_2);
    gradientEditor->setObjectName(QStringLiteral("gradientEditor"));
    gradientEditor->setGeometry(0, 40, 330, 25);
    gradientEditor->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    gradientEditor->setMinimumSize(330, 25);
    gradientEditor->setMaximumSize(330, 25);
    gridLayout_2 = new QGridLayout(gradientEditor);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    gridLayout_2->setSpacing(0);
    gridLayout_2->setContentsMargins(0, 0, 0, 0);

    horizontalLayout_3->addWidget(gradientEditLayout_2, 10);

    gridLayout_5 = new QGridLayout();
    gridLayout_5->setObjectName(QStringLiteral("gridLayout_5"));
    addBtn = new QPushButton(this);
    addBtn->setObjectName(QStringLiteral("addBtn"));
    addBtn->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    addBtn->setMinimumHeight(30);
    addBtn->setMaximumHeight(30);
    addBtn->setStyleSheet(QStringLiteral("QPushButton{\npadding: 5px;\n}"));
    addBtn->setAutoDefault(false);
    addBtn->setDefault(false);
    addBtn->setFlat(false);
    gridLayout_5->addWidget(addBtn, 0, 0);
    rmBtn = new QPushButton(this);
    rmBtn->setObjectName(QStringLiteral("rmBtn"));
    rmBtn->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    rmBtn->setMinimumHeight(30);
    rmBtn->setMaximumHeight(30);
    rmBtn->setStyleSheet(QStringLiteral("padding: 5px;"));
    gridLayout_5->addWidget(rmBtn, 1, 0);
    horizontalLayout_3->addLayout(gridLayout_5, 2);

    verticalLayout->addLayout(horizontalLayout_3);

    horizontalLayout = new QHBoxLayout();
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    label = new QLabel(this);
    label->setObjectName(QStringLiteral("label"));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    horizontalLayout->addWidget(label);
    speedSlider = new QSlider(Qt::Horizontal, this);
    speedSlider->setObjectName(QStringLiteral("speedSlider"));
    speedSlider->setRange(0, 100);
    speedSlider->setPageStep(10);
    // No handler is connected to the sliders yet, so this starting value reaches no worker. Their
    // handlers belong to one worker and are made in connectToWorker.
    speedSlider->setValue(1);
    horizontalLayout->addWidget(speedSlider);
    verticalLayout->addLayout(horizontalLayout);

    horizontalLayout_2 = new QHBoxLayout();
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    label_2 = new QLabel(this);
    label_2->setObjectName(QStringLiteral("label_2"));
    label_2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label_2->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    horizontalLayout_2->addWidget(label_2);
    rangeSlider = new QSlider(Qt::Horizontal, this);
    rangeSlider->setObjectName(QStringLiteral("rangeSlider"));
    // Starts at 1, so the smallest range the slider can store is 0.001, not zero.
    rangeSlider->setRange(1, 1000);
    horizontalLayout_2->addWidget(rangeSlider);
    verticalLayout->addLayout(horizontalLayout_2);

    connect(addBtn, &QPushButton::clicked, this, &SFrmMoodShadow::onAddBtnClicked);
    connect(rmBtn, &QPushButton::clicked, this, &SFrmMoodShadow::onRmBtnClicked);
    // This signal also fires when code changes the index, not just the user, which is why the code
    // that rebuilds or removes rows blocks it.
    connect(colorStrapBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &SFrmMoodShadow::onStrapChanged);
    retranslateUi();
}

void SFrmMoodShadow::retranslateUi() {
    setWindowTitle(tr("Form"));
    addBtn->setText(tr("添加"));
    rmBtn->setText(tr("删除"));
    label->setText(tr("速度"));
    label_2->setText(tr("范围"));
}

void SFrmMoodShadow::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
    }
    AbsWorkerWidget::changeEvent(event);
}

// Null when no worker is shown or it is of another type; each handler then returns without
// touching anything.
MoodShadow *SFrmMoodShadow::shownWorker() const {
    auto *worker = dynamic_cast<MoodShadow *>(effectWorker().data());
    if (!worker) {
        qCritical() << "[SFrmMoodShadow]: The worker is empty.";
    }
    return worker;
}

// Puts the two end stops first, both in the one ends colour, and the key colours after them, so
// the list is not ordered by position. Three key colours give five stops.
// onGradientKeyColorChanged relies on this layout when it strips the first two.
QList<QGradientStop> SFrmMoodShadow::stopsOf(const MoodShadow *worker) {
    QList<QGradientStop> stops;
    stops.append(QGradientStop(0.0, worker->endsColor()));
    stops.append(QGradientStop(1.0, worker->endsColor()));
    stops.append(worker->keyColors());
    return stops;
}

void SFrmMoodShadow::connectToWorker(IEffectWorkerPtr worker) {
    // Whatever happens below, no handler of an earlier worker survives this binding: a slider
    // must never change another controller's gradient.
    for (const QMetaObject::Connection &connection : qAsConst(workerConnections)) {
        disconnect(connection);
    }
    workerConnections.clear();

    auto *mood = dynamic_cast<MoodShadow *>(worker.data());
    if (!mood) {
        qCritical() << "[SFrmMoodShadow]: The worker is empty.";
        return;
    }

    {
        // Clearing and filling the box moves its index, and each move would call onStrapChanged
        // and change the worker's current gradient before it is remembered below.
        const QSignalBlocker boxBlocker(colorStrapBox);
        colorStrapBox->clear();
        colorStrapBox->insertItems(0, mood->strapNames());

        delegate->gradients.clear();
        const int remembered = mood->currentStrap();
        for (int i = 0; i < mood->strapCount(); ++i) {
            // stopsOf sees just the current gradient, so each one is made current in turn, and the
            // remembered choice is put back after the loop.
            mood->setCurrentStrap(i);
            delegate->gradients.append(stopsOf(mood));
        }
        mood->setCurrentStrap(remembered);
        colorStrapBox->setCurrentIndex(mood->currentStrap());
    }
    colorStrapBox->update();

    // The box was blocked, so the editor and sliders are filled by this direct call. It looks the
    // worker up through effectWorker(), which must already return the one being bound.
    onStrapChanged(mood->currentStrap());
    rmBtn->setEnabled(mood->strapCount() > 1);

    // Made again on each binding; UniqueConnection keeps one edit from being handled several
    // times. It need not be cut with the others because its handler looks up the shown worker on
    // each call.
    connect(gradientEditor, &GradientWidget::keyColorChanged, this,
            &SFrmMoodShadow::onGradientKeyColorChanged, Qt::UniqueConnection);
    // The handlers act only while their worker is the one shown, and die with it.
    const QPointer<MoodShadow> target = mood;
    workerConnections.append(
        connect(speedSlider, &QSlider::valueChanged, mood, [this, target](int v) {
            if (!target || effectWorker().data() != target.data()) {
                return;
            }
            target->setSpeed(v / kSpeedScale);
            LOG4CPLUS_INFO(userLog(), "Speed changed to " << target->speed());
        }));
    workerConnections.append(
        connect(rangeSlider, &QSlider::valueChanged, mood, [this, target](int v) {
            if (!target || effectWorker().data() != target.data()) {
                return;
            }
            target->setRange(v / kRangeScale);
            LOG4CPLUS_INFO(userLog(), "Range changed to " << target->range());
        }));
}

void SFrmMoodShadow::onAddBtnClicked() {
    MoodShadow *mood = shownWorker();
    if (!mood) {
        return;
    }
    LOG4CPLUS_INFO(userLog(), "Strap add button clicked");
    mood->addStrap();
    // The name and the stops are read through the current gradient, so this depends on addStrap
    // leaving the new one current and last in the list.
    colorStrapBox->addItem(QIcon(), mood->strapName(), QVariant());
    delegate->gradients.append(stopsOf(mood));
    colorStrapBox->setCurrentIndex(mood->currentStrap());
    // setCurrentIndex signals only a real change of index; the direct call refreshes the editor
    // and sliders in either case.
    onStrapChanged(mood->currentStrap());
    colorStrapBox->update();
    rmBtn->setEnabled(mood->strapCount() > 1);
}

void SFrmMoodShadow::onRmBtnClicked() {
    MoodShadow *mood = shownWorker();
    if (!mood) {
        return;
    }
    LOG4CPLUS_INFO(userLog(), "Strap remove button clicked");
    const int i = colorStrapBox->currentIndex();
    const int before = mood->strapCount();
    mood->removeStrap(i);
    // The worker refuses to remove its last gradient; the rows stay as they are then.
    if (mood->strapCount() < before) {
        // Removing a row can shift the box's index, and the signal would push that index into the
        // worker, overriding the gradient it chose after the removal.
        const QSignalBlocker boxBlocker(colorStrapBox);
        colorStrapBox->removeItem(i);
        if (i >= 0 && i < delegate->gradients.size()) {
            // Later previews move up with their rows: after removing 1 of 0, 1, 2, the old 2 is
            // found at 1 in both.
            delegate->gradients.removeAt(i);
        }
        colorStrapBox->setCurrentIndex(mood->currentStrap());
        onStrapChanged(mood->currentStrap());
    }
    colorStrapBox->update();
    rmBtn->setEnabled(mood->strapCount() > 1);
}

void SFrmMoodShadow::onStrapChanged(int strapIdx) {
    MoodShadow *mood = shownWorker();
    if (!mood) {
        return;
    }
    // Comes first because the getters below read whichever gradient is current.
    mood->setCurrentStrap(strapIdx);
    gradientEditor->setEndsColor(mood->endsColor());
    gradientEditor->setKeyColors(mood->keyColors());
    {
        // Showing a gradient must not store its values again as the sliders round them.
        const QSignalBlocker speedBlocker(speedSlider);
        const QSignalBlocker rangeBlocker(rangeSlider);
        // A stored speed of 0.295 shows at 29; with the signal let through, the handler would
        // store 0.29.
        speedSlider->setValue(speedLevel(mood->speed()));
        rangeSlider->setValue(rangeLevel(mood->range()));
    }
    colorStrapBox->update();
    LOG4CPLUS_INFO(userLog(), "Current strap changed to " << strapIdx);
}

void SFrmMoodShadow::onStrapNameChanged(QString name) {
    MoodShadow *mood = shownWorker();
    if (!mood) {
        return;
    }
    mood->setStrapName(name);
}

void SFrmMoodShadow::onGradientKeyColorChanged(QList<QGradientStop> colors) {
    MoodShadow *mood = shownWorker();
    if (!mood) {
        return;
    }
    // The first two stops are the ends, so a shorter list cannot be split. Exactly two is valid
    // and means no key colours.
    if (colors.size() < 2) {
        qCritical() << "[SFrmMoodShadow]: The colors size is invalid.";
        return;
    }
    const QColor ends = colors.first().second;
    const int index = mood->currentStrap();
    if (index >= 0 && index < delegate->gradients.size()) {
        // The preview keeps the full list, ends included, so it is stored before the ends are
        // removed below.
        delegate->gradients[index] = colors;
    }
    colorStrapBox->update();
    colors.removeFirst();
    colors.removeFirst();
    mood->setKeyColor(colors);
    mood->setEndsColor(ends);
    LOG4CPLUS_INFO(userLog(), "Key colors has changed");
}
