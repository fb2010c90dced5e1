#include "MediaSourceOptWidget.h"

#include "AbsMusicEffect.h"
#include "AudioCapManager.h"
#include "ComboPopupFollower.h"
#include "LogManager.h"

#include <QComboBox>
#include <QDebug>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QStyle>

#include <log4cplus/loggingmacros.h>

namespace {
constexpr int kWidth = 471;
constexpr int kHeight = 50;
constexpr int kMaxHeight = 40;
constexpr int kBottomMargin = 18;
} // namespace

MediaSourceOptWidget::MediaSourceOptWidget(QWidget *parent)
    : AbsWorkerWidget(parent) {
    setupUi();
    connect(devicesComboBox, SIGNAL(currentIndexChanged(int)), this,
            SLOT(onDeviceSelectChanged(int)));
    AudioCapManager *manager = AudioCapManager::instance();
    // Devices come and go on the manager's job thread. Listening before the first look means
    // that no change is missed: one already seen arrives again and is checked against the
    // manager's table then.
    connect(manager, &AudioCapManager::capturerReady, this, &MediaSourceOptWidget::onCapturerReady,
            Qt::QueuedConnection);
    connect(manager, &AudioCapManager::capturerLost, this, &MediaSourceOptWidget::onCapturerLost,
            Qt::QueuedConnection);
    const QList<QString> ids = manager->allCapturers();
    for (const QString &id : ids) {
        onCapturerReady(id);
    }
}

MediaSourceOptWidget::~MediaSourceOptWidget() = default;

void MediaSourceOptWidget::setupUi() {
    setObjectName(QStringLiteral("MediaSourceOptWidget"));
    resize(kWidth, kHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setMinimumSize(0, kHeight);
    // The form declares a maximum height below its minimum; the minimum wins.
    setMaximumSize(QWIDGETSIZE_MAX, kMaxHeight);
    setStyleSheet(QStringLiteral("color: rgb(212, 212, 212);"));

    horizontalLayout = new QHBoxLayout(this);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(6);
    const int side = style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    horizontalLayout->setContentsMargins(side, 0, side, kBottomMargin);

    label_3 = new QLabel(this);
    label_3->setObjectName(QStringLiteral("label_3"));
    label_3->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    label_3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    horizontalLayout->addWidget(label_3, 2);

    devicesComboBox = new QComboBox(this);
    devicesComboBox->setObjectName(QStringLiteral("devicesComboBox"));
    new ComboPopupFollower(devicesComboBox);
    horizontalLayout->addWidget(devicesComboBox, 10);
    retranslateUi();
}

void MediaSourceOptWidget::retranslateUi() {
    setWindowTitle(tr("Form"));
    label_3->setText(tr("设备源："));
}

void MediaSourceOptWidget::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
    }
    AbsWorkerWidget::changeEvent(event);
}

int MediaSourceOptWidget::indexOf(const QString &id) const {
    for (int i = 0; i < m_sources.size(); ++i) {
        if (m_sources.at(i).first == id) {
            return i;
        }
    }
    return -1;
}

// The announcements arrive late and may overtake each other's effect: each is checked against
// the manager's table, so that the box lists what runs now, once per device.
void MediaSourceOptWidget::onCapturerReady(QString id) {
    AudioCapManager *manager = AudioCapManager::instance();
    if (!manager->allCapturers().contains(id)) {
        return; // gone again; its loss is on its way
    }
    const QString description = manager->capturerDesc(id);
    const QSignalBlocker blocker(devicesComboBox);
    const int listed = indexOf(id);
    if (listed >= 0) {
        m_sources[listed].second = description;
        devicesComboBox->setItemText(listed, description);
        return;
    }
    m_sources.append(qMakePair(id, description));
    devicesComboBox->addItem(description, id);
    // A box that was empty selects what comes first, though nobody chose it. A worker can go
    // after a new default output before that device's capturer is ready, and a chosen device
    // that was away comes back: its entry is shown as soon as it comes.
    devicesComboBox->setCurrentIndex(m_shownId.isEmpty() ? -1 : indexOf(m_shownId));
}

void MediaSourceOptWidget::onCapturerLost(QString id) {
    const int listed = indexOf(id);
    if (listed < 0 || AudioCapManager::instance()->allCapturers().contains(id)) {
        return; // back already: it keeps its place
    }
    m_sources.remove(listed);
    const QSignalBlocker blocker(devicesComboBox);
    devicesComboBox->removeItem(listed);
    // The box moves its selection to a neighbour, which nobody chose. A chosen device that is
    // away stays the worker's choice and shows nothing until it is back.
    showSource(m_shownId);
}

void MediaSourceOptWidget::onDeviceSelectChanged(int idx) {
    if (idx < 0 || idx >= m_sources.size()) {
        m_shownId.clear();
        Q_EMIT capturerChanged(QString());
        return;
    }
    m_shownId = m_sources.at(idx).first;
    Q_EMIT capturerChanged(m_shownId);
}

void MediaSourceOptWidget::connectToWorker(IEffectWorkerPtr worker) {
    auto *music = qobject_cast<AbsMusicEffect *>(worker.data());
    if (!music) {
        qCritical() << "[MediaSourceOptWidget]: The worker is no music effect.";
        return;
    }
    // The switch runs one event-loop turn later, on whichever music worker the chooser shows
    // by then; it dies with the worker it was made for.
    connect(
        this, &MediaSourceOptWidget::capturerChanged, music,
        [this](QString id) {
            auto *shown = qobject_cast<AbsMusicEffect *>(effectWorker().data());
            if (!shown) {
                qWarning() << "[MediaSourceOptWidget]: No music effect is bound; the source" << id
                           << "is not applied.";
                return;
            }
            const bool wasBlocked = shown->blockSignals(true);
            shown->setCapturerId(id);
            shown->blockSignals(wasBlocked);
            // A device that left after it was picked is refused by the worker, which stays where
            // it was: the box shows that again.
            if (shown->capturerId() != id) {
                showSource(shown->capturerId());
                return;
            }
            LOG4CPLUS_INFO(Loggers::usrOptions(),
                           "Audio input source changed to" << id.toStdString());
        },
        Qt::QueuedConnection);
    connect(music, &AbsMusicEffect::capturerIdChanged, this,
            &MediaSourceOptWidget::onWorkerCapturerChanged, Qt::UniqueConnection);
    showSource(music->capturerId());
}

void MediaSourceOptWidget::onWorkerCapturerChanged(QString id) {
    // A worker shown before keeps its connection; only the one shown now counts.
    if (sender() == effectWorker().data()) {
        showSource(id);
    }
}

void MediaSourceOptWidget::showSource(const QString &id) {
    m_shownId = id;
    const QSignalBlocker blocker(devicesComboBox);
    devicesComboBox->setCurrentIndex(id.isEmpty() ? -1 : indexOf(id));
}
