#include "DeskDuplManager.h"

#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "DeskCaptureOption.h"
#include "MonitorCapture.h"
#include "ScreenCastPortal.h"
#include "Utils.h"
#include "XcbDisplay.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace {
DeskDuplManager *gInstance = nullptr;

QString countLine(int id, int count) {
    return QStringLiteral("[DeskDuplManager]: The capturer %1 references has already changed to %2")
        .arg(id)
        .arg(count);
}
} // namespace

DeskDuplManager *DeskDuplManager::instance() {
    if (gInstance == nullptr) {
        gInstance = new DeskDuplManager;
        gInstance->load();
    }
    return gInstance;
}

DeskDuplManager::DeskDuplManager(QObject *parent)
    : QObject(parent)
    // Every capturer of the run captures the display the program started on.
    , m_displayName(qEnvironmentVariable("DISPLAY")) {
    if (QCoreApplication::instance() != nullptr) {
        m_isWinRTCaptureFirst = qApp->property("isWinRTCaptureFirst").toBool();
    }
    m_option = new DeskCaptureOption(this);
    m_option->setTotalOfMode(kModeCount);
    m_option->setCurMode(savedCaptureMode());
    // Published as an object pointer: an address never fits an int property on every platform.
    if (QCoreApplication::instance() != nullptr) {
        qApp->setProperty(kOptionProperty, QVariant::fromValue<QObject *>(m_option));
    }
    // Connected after the restore above, so the mode read is not written back.
    connect(m_option, &DeskCaptureOption::curModeChanged, this, &DeskDuplManager::saveCaptureMode);
}

int DeskDuplManager::savedCaptureMode() {
    const QJsonValue stored =
        ConfigurationManager::instance()->globalValue(QLatin1String(ConfigKeys::screenCaptureMode));
    // Clamped as a number: QJsonValue::toInt gives the default for a whole number beyond int,
    // which would turn a huge mode into the first instead of the last.
    const double value = stored.toDouble(ConfigKeys::screenCaptureModeDefault);
    if (!stored.isDouble() || !std::isfinite(value) || std::floor(value) != value) {
        return ConfigKeys::screenCaptureModeDefault;
    }
    return static_cast<int>(qBound(0.0, value, static_cast<double>(kModeCount - 1)));
}

void DeskDuplManager::saveCaptureMode() {
    ConfigurationManager *config = ConfigurationManager::instance();
    config->setGlobalValue(QLatin1String(ConfigKeys::screenCaptureMode), m_option->curMode());
    config->saveGlobalValues();
}

void DeskDuplManager::load() {
    const long hr = m_screen.open(m_displayName);
    if (!hrSucceeded(hr)) {
        qCritical().noquote() << "[DeskDuplManager]: Cannot connect to the X display"
                              << m_displayName << win32ErrorMsg(hr);
        qCritical() << "未能初始化任何桌面复制接口";
        return;
    }
    // Before the layout is read, so that every change after the reading is reported.
    m_screen.watchScreenChanges();
    if (QCoreApplication::instance() != nullptr &&
        qApp->property(kWaylandSessionProperty).toBool()) {
        m_portal = true;
        qInfo().noquote() << "[DeskDuplManager]: A Wayland desktop: the screen is captured "
                             "through its screen-cast portal whatever the capture mode";
        ScreenCastPortal *portal = ScreenCastPortal::instance();
        connect(portal, &ScreenCastPortal::stateChanged, this, &DeskDuplManager::onPortalChanged);
        portal->begin();
    }
    updateMonitors(screenMonitors());

    // On a Wayland desktop the monitors come once the user has shared them.
    if (m_capturers.isEmpty() && !m_portal) {
        qCritical() << "未能初始化任何桌面复制接口";
    } else if (!m_capturers.isEmpty()) {
        qInfo() << "本次共构建了" << m_capturers.size() << "个桌面复制接口";
    }

    // A monitor switched on later (or off at the start) is learnt of when the server reports the
    // change; without RandR the layout never changes during the run.
    if (!m_screen.hasRandr() || QCoreApplication::instance() == nullptr) {
        m_screen.close();
        return;
    }
    m_screenNotifier = new QSocketNotifier(m_screen.fileDescriptor(), QSocketNotifier::Read, this);
    connect(m_screenNotifier, &QSocketNotifier::activated, this, &DeskDuplManager::onScreenEvents);
    // A change reported during the reading is already in xcb's queue, where the notifier does
    // not see it.
    QMetaObject::invokeMethod(this, &DeskDuplManager::onScreenEvents, Qt::QueuedConnection);
}

QList<MonitorGeometry> DeskDuplManager::inListOrder(QList<MonitorGeometry> monitors) {
    std::stable_sort(monitors.begin(), monitors.end(),
                     [](const MonitorGeometry &a, const MonitorGeometry &b) {
                         if (a.primary != b.primary) {
                             return a.primary;
                         }
                         if (a.rect.x() != b.rect.x()) {
                             return a.rect.x() < b.rect.x();
                         }
                         return a.rect.y() < b.rect.y();
                     });
    return monitors;
}

DeskDuplManager::LayoutChange
DeskDuplManager::updateMonitors(const QList<MonitorGeometry> &monitors) {
    LayoutChange change;
    QList<int> order;
    // The capturers of monitors that are back, with what they capture now.
    QList<QPair<QSharedPointer<IDeskCapture>, CaptureContext>> back;
    // In list order, so that the labels of monitors seen for the first time follow it too.
    for (const MonitorGeometry &monitor : inListOrder(monitors)) {
        order.append(monitor.id);
        // Only this thread adds entries, but any thread changes an entry's holders and capturer:
        // entries are changed in place under the lock, never copied out and written back, or a
        // release in between would be undone.
        bool known = false;
        // A capturer follows its monitor and tells of its return in its own line.
        bool held = false;
        {
            QMutexLocker lock(&m_mutex);
            auto it = m_capturers.find(monitor.id);
            known = it != m_capturers.end();
            held = known && it->capturer;
            if (known && it->present) {
                if (it->primary != monitor.primary || it->context.geometry != monitor.rect) {
                    // A new primary in the same order still changes what the list says.
                    change.changed = change.changed || it->primary != monitor.primary;
                    it->primary = monitor.primary;
                    it->context.geometry = monitor.rect;
                }
                continue;
            }
        }
        if (!held) {
            qInfo().noquote() << "[DeskDuplManager]: Monitor" << monitor.name << monitor.rect
                              << "id" << monitor.id << (monitor.primary ? "(primary)" : "")
                              << (known ? "is back" : "");
        }
        // The label is read from the configuration outside the lock.
        const QString desc = known ? QString() : monitorDesc(monitor.id);
        {
            QMutexLocker lock(&m_mutex);
            CapturerEntry &entry = m_capturers[monitor.id];
            if (!known) {
                entry.context.desc = desc;
            }
            entry.context.displayName = m_displayName;
            entry.context.monitor = monitor.id;
            entry.context.outputName = monitor.name;
            entry.context.geometry = monitor.rect;
            entry.present = true;
            entry.primary = monitor.primary;
            if (entry.capturer) {
                back.append(qMakePair(entry.capturer, entry.context));
            }
        }
        change.arrived.append(monitor.id);
    }
    {
        QMutexLocker lock(&m_mutex);
        for (int id : qAsConst(m_order)) {
            if (!order.contains(id)) {
                CapturerEntry &entry = m_capturers[id];
                entry.present = false;
                entry.primary = false;
                // A capturer of the monitor says so itself: one line per change.
                if (!entry.capturer) {
                    qInfo().noquote() << "[DeskDuplManager]: Monitor" << entry.context.outputName
                                      << "id" << id << "left the screen";
                }
            }
        }
        change.changed = change.changed || order != m_order;
        m_order = order;
    }
    // A capturer that could not be set up while its monitor was away is set up now; the
    // manager makes every capturer, so each is a MonitorCapture.
    for (const auto &returned : qAsConst(back)) {
        static_cast<MonitorCapture *>(returned.first.data())->monitorReturned(returned.second);
    }
    return change;
}

void DeskDuplManager::onScreenEvents() {
    bool changed = m_screen.drainEvents(QRect()).screenChanged;
    while (changed && !m_screen.hasError()) {
        const LayoutChange change = updateMonitors(screenMonitors());
        for (int id : change.arrived) {
            Q_EMIT capturerReady(id);
        }
        // Through the portal a monitor the desktop does not share is not offered, yet the list
        // shows it so that it can be shared: its arrival or leaving changes that list too.
        if (change.changed || m_portal) {
            Q_EMIT monitorsChanged();
        }
        // The reading's round trips can pull further notifications off the socket into xcb's
        // queue, where the notifier does not see them.
        changed = m_screen.drainEvents(QRect(), false).screenChanged;
    }
    if (m_screen.hasError()) {
        qWarning().noquote() << "[DeskDuplManager]: The connection to the X display broke: "
                                "monitors switched on from now are not seen";
        delete m_screenNotifier;
        m_screenNotifier = nullptr;
        m_screen.close();
    }
}

QList<MonitorGeometry> DeskDuplManager::screenMonitors() {
    const QList<MonitorGeometry> monitors = m_screen.monitors();
    if (m_portal) {
        QList<QPair<QString, QRect>> places;
        QString primary;
        for (const MonitorGeometry &monitor : monitors) {
            places.append(qMakePair(monitor.name, monitor.rect));
            if (monitor.primary) {
                primary = monitor.name;
            }
        }
        ScreenCastPortal::instance()->setScreenMonitors(places, primary);
    }
    return offered(monitors);
}

QList<MonitorGeometry> DeskDuplManager::offered(const QList<MonitorGeometry> &monitors) const {
    if (!m_portal) {
        return monitors;
    }
    const ScreenCastPortal *portal = ScreenCastPortal::instance();
    QList<MonitorGeometry> shared;
    for (const MonitorGeometry &monitor : monitors) {
        if (portal->streamFor(monitor.name).node != 0) {
            shared.append(monitor);
        }
    }
    return shared;
}

void DeskDuplManager::onPortalChanged() {
    if (!m_screen.isOpen()) {
        return;
    }
    const LayoutChange change = updateMonitors(screenMonitors());
    for (int id : change.arrived) {
        Q_EMIT capturerReady(id);
    }
    if (change.changed) {
        Q_EMIT monitorsChanged();
    }
    // The desktop ends a share and changes its monitors in one go: the reading's round trips can
    // take the change's notification off the socket into xcb's queue, where the notifier never
    // sees it, and the change would wait for the next one.
    QMetaObject::invokeMethod(this, &DeskDuplManager::onScreenEvents, Qt::QueuedConnection);
}

QString DeskDuplManager::monitorDesc(int monitor) {
    ConfigurationManager *config = ConfigurationManager::instance();
    const QString path = QLatin1String(ConfigKeys::monitorIndexToDesc);
    QJsonObject labels = config->appConfig(path).toObject();
    const QString key = QString::number(monitor, 16).toUpper();
    if (labels.contains(key)) {
        return labels.value(key).toString();
    }
    const QString label = QString::number(labels.size() + 1);
    labels.insert(key, label);
    config->setAppConfig(path, labels);
    return label;
}

QList<int> DeskDuplManager::allCapturer() {
    QMutexLocker lock(&m_mutex);
    return m_order;
}

QSharedPointer<IDeskCapture> DeskDuplManager::acquireCapturer(int capIdx) {
    {
        QMutexLocker lock(&m_mutex);
        auto it = m_capturers.find(capIdx);
        // A monitor that left would give a capturer without frames.
        if (it == m_capturers.end() || !it->present) {
            return {};
        }
        if (it->capturer) {
            ++it->refCount;
            qInfo().noquote() << countLine(capIdx, it->refCount);
            return it->capturer;
        }
    }
    if (QThread::currentThread() == thread()) {
        return acquireOnManagerThread(capIdx);
    }
    // Waits for the main thread without holding the table lock, so the main thread may use the
    // manager meanwhile; making and counting happen together there.
    QSharedPointer<IDeskCapture> made;
    QMetaObject::invokeMethod(
        this, [this, capIdx, &made] { made = acquireOnManagerThread(capIdx); },
        Qt::BlockingQueuedConnection);
    return made;
}

QSharedPointer<IDeskCapture> DeskDuplManager::acquireOnManagerThread(int capIdx) {
    CaptureContext context;
    {
        QMutexLocker lock(&m_mutex);
        auto it = m_capturers.find(capIdx);
        if (it == m_capturers.end() || !it->present) {
            return {};
        }
        if (it->capturer) {
            ++it->refCount;
            qInfo().noquote() << countLine(capIdx, it->refCount);
            return it->capturer;
        }
        context = it->context;
    }
    // Made outside the lock: the set-up waits for the capture thread. Only this thread makes
    // capturers, so nobody else can fill the entry meanwhile.
    qInfo().noquote() << "[DeskDuplManager]: Making capturer " << capIdx << context.outputName;
    QSharedPointer<IDeskCapture> made = makeCapturer(context);

    QMutexLocker lock(&m_mutex);
    CapturerEntry &entry = *m_capturers.find(capIdx);
    entry.capturer = made;
    ++entry.refCount;
    qInfo().noquote() << countLine(capIdx, entry.refCount);
    return made;
}

QSharedPointer<IDeskCapture> DeskDuplManager::makeCapturer(const CaptureContext &context) {
    auto *front = new MonitorCapture(m_option, nullptr);
    front->setPortalCapture(m_portal);
    const int monitor = context.monitor;
    connect(front, &MonitorCapture::unreadableChanged, this,
            [this, monitor](bool unreadable) { setUnreadable(monitor, unreadable); });
    connect(front, &MonitorCapture::pictureMissingChanged, this,
            [this, monitor](bool missing) { setWithoutPicture(monitor, missing); });
    // A capturer nobody holds any more reads nothing, readable or not.
    connect(front, &QObject::destroyed, this, [this, monitor] {
        setUnreadable(monitor, false);
        setWithoutPicture(monitor, false);
    });
    if (m_portal) {
        connect(front, &MonitorCapture::streamEnded, ScreenCastPortal::instance(),
                &ScreenCastPortal::streamEnded);
    }
    front->setCaptureContext(context);
    return QSharedPointer<IDeskCapture>(front, &QObject::deleteLater);
}

bool DeskDuplManager::markMonitor(QSet<int> &monitors, int monitor, bool in) {
    const bool before = monitors.isEmpty();
    if (in) {
        monitors.insert(monitor);
    } else {
        monitors.remove(monitor);
    }
    return monitors.isEmpty() != before;
}

void DeskDuplManager::setUnreadable(int monitor, bool unreadable) {
    if (markMonitor(m_unreadable, monitor, unreadable)) {
        Q_EMIT screenUnreadableChanged(screenUnreadable());
    }
}

void DeskDuplManager::setWithoutPicture(int monitor, bool withoutPicture) {
    if (markMonitor(m_withoutPicture, monitor, withoutPicture)) {
        Q_EMIT screenWithoutPictureChanged(screenWithoutPicture());
    }
}

void DeskDuplManager::releaseCapturer(int capIdx) {
    QSharedPointer<IDeskCapture> dropped;
    QMutexLocker lock(&m_mutex);
    auto it = m_capturers.find(capIdx);
    if (it == m_capturers.end()) {
        qCritical().noquote()
            << "[DeskDuplManager]: Not found capturer to release capturer reference count :"
            << capIdx;
        return;
    }
    it->refCount = qMax(it->refCount - 1, 0);
    qInfo().noquote() << countLine(capIdx, it->refCount);
    if (it->refCount == 0) {
        dropped.swap(it->capturer);
        qInfo().noquote() << QStringLiteral("[DeskDuplManager]: The capturer %1does not have any "
                                            "renferences and has been released.")
                                 .arg(capIdx);
    }
}

QSharedPointer<IDeskCapture> DeskDuplManager::capturer(int capIdx) {
    QMutexLocker lock(&m_mutex);
    auto it = m_capturers.constFind(capIdx);
    return it != m_capturers.constEnd() ? it->capturer : QSharedPointer<IDeskCapture>();
}

QString DeskDuplManager::capturerDesc(int capIdx) {
    QMutexLocker lock(&m_mutex);
    auto it = m_capturers.constFind(capIdx);
    return it != m_capturers.constEnd() ? it->context.desc : QString();
}

MonitorGeometry DeskDuplManager::monitorInfo(int capIdx) {
    QMutexLocker lock(&m_mutex);
    MonitorGeometry monitor;
    auto it = m_capturers.constFind(capIdx);
    if (it != m_capturers.constEnd()) {
        monitor.id = capIdx;
        monitor.name = it->context.outputName;
        monitor.rect = it->context.geometry;
        monitor.primary = it->primary;
    }
    return monitor;
}

QString DeskDuplManager::monitorText(int capIdx) {
    const QString name = monitorInfo(capIdx).name;
    return QStringLiteral("%1 (%2)").arg(name.isEmpty() ? QStringLiteral("?") : name).arg(capIdx);
}
