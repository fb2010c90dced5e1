/*
 * Keeps the set of working controllers in a hash keyed by id and lets enumerators fill it.
 * Construction loads the plug-ins first and the built-in enumerator after them; both kinds
 * announce devices through a queued signal that ends in addController, so registration happens
 * from the event loop and not during loading. A registered controller leaves when it reports a
 * status other than Normal or when removeController is called, and both ways end in
 * controllerFailed.
 */
#include "DeviceManager.h"

#include "GMControllerEnumerator.h"
#include "IDeviceEnumerator.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QPluginLoader>

DeviceManager::DeviceManager(QObject *parent)
    : QObject(parent) {
    // A queued connection may look up its argument type by the name written in the signal, and the
    // alias and the spelled-out template are different names. Both are registered before the
    // loaders make such connections.
    qRegisterMetaType<AbsRGBControllerPtr>("QSharedPointer<AbsRGBController>");
    qRegisterMetaType<AbsRGBControllerPtr>("AbsRGBControllerPtr");
    loadExternalEnumerators();
    loadInternalEnumerators();
}

// Clearing the hash gives up only the references held here, so a controller someone else still
// shares lives on. The loader pointers are collected first because clearing the entries would lose
// them; the built-in entry adds a null, which qDeleteAll tolerates.
DeviceManager::~DeviceManager() {
    m_controllers.clear();
    // A loader going away leaves its library loaded, so the plug-in's code stays for the
    // enumerator objects that are still to be deleted.
    QList<QPluginLoader *> loaders;
    for (const EnumeratorEntry &entry : qAsConst(m_enumerators)) {
        loaders.append(entry.loader);
    }
    m_enumerators.clear();
    qDeleteAll(loaders);
}

void DeviceManager::loadExternalEnumerators() {
    // The folder is looked up under the process's working directory, not next to the executable.
    QDir dir = QDir::current();
    if (!dir.cd(QLatin1String(kPluginFolder))) {
        // The plug-in folder is optional: without it the built-in serial enumerator is all.
        qInfo() << "Not found Dir: deviceEnumerators, Unable to load external enumerators";
        return;
    }
    dir.makeAbsolute();
    const QFileInfoList entries = dir.entryInfoList(QDir::Files, QDir::Unsorted);
    for (const QFileInfo &entry : entries) {
        if (!QLibrary::isLibrary(entry.fileName())) {
            continue;
        }
        const QString path = entry.absoluteFilePath();
        auto *loader = new QPluginLoader(path);
        // This call loads the library and creates its root object, so a file that merely has a
        // library's name ends here with null.
        QObject *instance = loader->instance();
        if (!instance) {
            qWarning().noquote() << QStringLiteral("载入dll：%1失败。").arg(path)
                                 << loader->errorString();
            delete loader;
            continue;
        }
        auto *enumerator = qobject_cast<IDeviceEnumerator *>(instance);
        if (!enumerator) {
            qWarning().noquote() << QStringLiteral("无效的外部库文件: %1").arg(path)
                                 << loader->errorString();
            // Unloading also deletes the root object, so neither pointer may be used afterwards.
            loader->unload();
            delete loader;
            continue;
        }
        connect(enumerator, &IDeviceEnumerator::deviceEnabled, this, &DeviceManager::addController,
                Qt::QueuedConnection);
        // The deleter posts the deletion to the event loop instead of destroying the enumerator on
        // the spot when its last reference goes.
        m_enumerators.insert(
            path, {loader, QSharedPointer<IDeviceEnumerator>(enumerator, &QObject::deleteLater)});
        qInfo().noquote() << QStringLiteral("成功从文件<%1>中加载了枚举器").arg(entry.fileName());
    }
}

void DeviceManager::loadInternalEnumerators() {
    auto *enumerator = new GMControllerEnumerator;
    connect(enumerator, &IDeviceEnumerator::deviceEnabled, this, &DeviceManager::addController,
            Qt::QueuedConnection);
    connect(enumerator, &GMControllerEnumerator::portRefusalsChanged, this,
            [this](const QList<SerialPortAccess::Refusal> &refusals) {
                // Stored before the signal goes out, so a listener that calls portRefusals()
                // already gets the new list.
                m_portRefusals = refusals;
                Q_EMIT portRefusalsChanged(refusals);
            });
    m_enumerators.insert(
        QLatin1String(kInternalEnumeratorKey),
        {nullptr, QSharedPointer<IDeviceEnumerator>(enumerator, &QObject::deleteLater)});
}

void DeviceManager::addController(AbsRGBControllerPtr controller) {
    if (!controller) {
        qWarning() << "[DeviceManager]: Cannot add an empty controller";
        return;
    }
    const ControlOptions options = controller->controlOptions();
    if (m_controllers.contains(options.id)) {
        qWarning().noquote() << "[DeviceManager]: The controller already exists" << options.id;
        return;
    }
    if (options.id.isEmpty()) {
        qWarning() << "[DeviceManager]: Cannot add a controller with an invalid ID";
        return;
    }
    // Its failure would have been reported before anyone listened, leaving a dead controller
    // in the registry for good.
    if (options.status != ControllerStatus::Normal) {
        qWarning().noquote() << "[DeviceManager]: The controller has failed before it was added"
                             << options.id;
        return;
    }
    m_controllers.insert(options.id, controller);
    qInfo().noquote() << QStringLiteral("A new controller has been added to manager：") +
                             options.model + ':' + options.serial;
    // The connection below captures the id and not the shared pointer: a pointer held by the
    // controller's own connection would keep the controller alive for good.
    const QString id = options.id;
    connect(controller.data(), &AbsRGBController::statusChanged, this,
            [this, id](uint32_t status, const QString &description) {
                onControllerStatusChanged(id, status, description);
            });
    Q_EMIT newController(id);
}

// Only the first failure of a registered controller counts: IoError (2) removes it and emits
// controllerFailed, and an Unavailable (3) that follows finds no entry and returns. The text is
// taken by value because it may belong to the controller whose last reference the removal drops.
void DeviceManager::onControllerStatusChanged(QString id, uint32_t status, QString description) {
    if (status == ControllerStatus::Normal || !m_controllers.contains(id)) {
        return;
    }
    m_controllers.remove(id);
    qInfo().noquote() << "Device has failed: " + id + QStringLiteral(", Reason：") + description;
    Q_EMIT controllerFailed(id);
}

AbsRGBControllerPtr DeviceManager::controller(QString id) const {
    return m_controllers.value(id);
}

// The reference points into the controller itself, so it is good only while that controller lives;
// copy the record to keep it longer.
const ControlOptions &DeviceManager::controlOptions(QString id) const {
    const auto it = m_controllers.constFind(id);
    if (it == m_controllers.constEnd()) {
        return ControlOptions::defaults();
    }
    return it.value()->controlOptions();
}

QStringList DeviceManager::controllerIds() const {
    return m_controllers.keys();
}

// Emits the same signal as a failure, so listeners clean up in one way for both; an unknown id
// emits nothing.
void DeviceManager::removeController(QString id) {
    if (!m_controllers.remove(id)) {
        return;
    }
    qInfo().noquote() << "[DeviceManager]: " + id + "has been removed";
    Q_EMIT controllerFailed(id);
}
