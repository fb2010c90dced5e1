#include "MediaSourceOptWidget.h"

#include "AbsMusicEffect.h"
#include "AudioCapManager.h"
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
    const QList<QString> ids = manager->allCapturers();
    for (const QString &id : ids) {
        onCapturerReady(id);
    }
    // Devices that appear later are announced from a pool thread.
    connect(manager, &AudioCapManager::capturerReady, this, &MediaSourceOptWidget::onCapturerReady,
            Qt::QueuedConnection);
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

void MediaSourceOptWidget::onCapturerReady(QString id) {
    const QString description = AudioCapManager::instance()->capturerDesc(id);
    m_sources.append(qMakePair(id, description));
    const QSignalBlocker blocker(devicesComboBox);
    devicesComboBox->addItem(description);
    // A worker can go after a new default output before that device's capturer is ready: its
    // entry is shown as soon as it comes.
    if (!m_shownId.isEmpty() && id == m_shownId) {
        devicesComboBox->setCurrentIndex(m_sources.size() - 1);
    }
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
            LOG4CPLUS_INFO(Loggers::usrOptions(),
                           "Audio input source changed to" << id.toStdString());
            shown->blockSignals(wasBlocked);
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
    int index = -1;
    if (!id.isEmpty()) {
        for (int i = 0; i < m_sources.size(); ++i) {
            if (m_sources.at(i).first == id) {
                index = i;
                break;
            }
        }
    }
    const QSignalBlocker blocker(devicesComboBox);
    devicesComboBox->setCurrentIndex(index);
}
