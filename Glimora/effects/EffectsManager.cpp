/*
 * Knows the effect groups and effects, and ties a controller to the worker that draws for it.
 * Construction reads the group files first, then registers the factories, because registration
 * sorts the effects into groups. bindWorker() creates a worker, connects it with its controller
 * both ways, loads it and stores the choice in the configuration, where lastEffect() finds it
 * again; unbindWorker() ends the tie. bindOperateWidgets() is a separate step after binding that
 * hands the bound worker to its effect's panels.
 */
#include "EffectsManager.h"

#include "AbsWorkerWidget.h"
#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "InternalEffectFactory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLibrary>
#include <QPluginLoader>

#include <cmath>
#include <limits>

namespace {
const QString kEffectsFolder = QStringLiteral("effects");
const QString kGroupFilePattern = QStringLiteral("*.json");
// Data files of the program's own that share the folder with the group files: the mood-shadow
// effect's default gradient list lives here too. They are not group files, so they are not read
// as such, and a start does not log them as broken.
const QStringList kOwnDataFiles = {QStringLiteral("colorStraps.json")};
const char *const kGroupTranslationContext = "EffectsManager";

const EffectWorkerOptions &emptyOptions() {
    static const EffectWorkerOptions record;
    return record;
}

const GroupInfo &emptyGroup() {
    static const GroupInfo record;
    return record;
}

// A whole number that fits an int; anything else counts as no order at all.
int orderOf(const QJsonValue &value) {
    if (!value.isDouble()) {
        return 0;
    }
    const double d = value.toDouble();
    // Checked before the cast, as converting a double outside int's range is undefined: 2.5 fails
    // the floor test, 3e9 the upper bound, and both give 0.
    if (!std::isfinite(d) || std::floor(d) != d || d < std::numeric_limits<int>::min() ||
        d > std::numeric_limits<int>::max()) {
        return 0;
    }
    return int(d);
}

// Group icons are data beside the program: a path that leaves the program folder is not one.
QImage loadGroupIcon(const QString &path) {
    if (path.isEmpty()) {
        return QImage();
    }
    // cleanPath folds inner steps first: "icons/../../a.png" becomes "../a.png" and is refused,
    // while "icons/../a.png" becomes "a.png" and passes.
    if (QDir::isAbsolutePath(path) || QDir::cleanPath(path).startsWith(QStringLiteral(".."))) {
        qWarning() << "[EffectsManager]: Ignored a group icon outside the program folder:" << path;
        return QImage();
    }
    return QImage(path);
}
} // namespace

EffectsManager::EffectsManager(QObject *parent)
    : QObject(parent) {
    loadGroups();
    loadFactories();
    // Registered last, so the built-in effects win over plug-in records of the same id.
    registerFactory(new InternalEffectFactory(this), nullptr);
}

EffectsManager::~EffectsManager() {
    for (auto it = bindings.begin(); it != bindings.end(); ++it) {
        it->worker->unload();
    }
}

void EffectsManager::loadGroups() {
    QDir dir = QDir::current();
    // The folder is looked up under the current working directory. Without it no group is read,
    // and registerFactory() makes bare groups for the effects that need them.
    if (!dir.cd(kEffectsFolder)) {
        qCritical() << "找不到<effects>文件夹，无法加载工作组信息。";
        return;
    }
    // Sorted by name, so which file comes first is fixed: of two groups with the same id or order
    // number, the earlier one keeps it.
    const QFileInfoList files =
        dir.entryInfoList({kGroupFilePattern}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &file : files) {
        if (kOwnDataFiles.contains(file.fileName())) {
            continue;
        }
        loadGroupFile(file.absoluteFilePath());
    }
    qDebug() << "成功载入了" << groups.size() << "个组信息";
}

// False means the file as a whole gave nothing: unreadable, not JSON, or without a filled groups
// array. A faulty element is skipped and its neighbours still load, so true does not promise a new
// group.
bool EffectsManager::loadGroupFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qCritical() << "无法打开组配置信息文件" << path;
        return false;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError) {
        qCritical() << "无法解析组配置信息Json文件" << error.errorString();
        return false;
    }
    const QJsonArray array = doc.object().value(QStringLiteral("groups")).toArray();
    if (array.isEmpty()) {
        qCritical() << "不正确的json格式" << path;
        return false;
    }
    for (const QJsonValue &element : array) {
        const QJsonObject obj = element.toObject();
        GroupInfo info;
        info.id = obj.value(QStringLiteral("id")).toString();
        if (info.id.isEmpty()) {
            qWarning() << "不正确的组信息格式";
            continue;
        }
        if (groups.contains(info.id)) {
            qWarning() << "已跳过已存在的组信息" << info.id;
            continue;
        }
        const QJsonValue name = obj.value(QStringLiteral("name"));
        info.name = name.isString()
                        ? QCoreApplication::translate(kGroupTranslationContext,
                                                      name.toString().toUtf8().constData())
                        : info.id;
        const QJsonValue desc = obj.value(QStringLiteral("desc"));
        info.desc = desc.isString() ? desc.toString() : info.name;
        info.icon = loadGroupIcon(obj.value(QStringLiteral("icon")).toString());
        info.defaultEffect = obj.value(QStringLiteral("defaultEffect")).toString();
        info.order = orderOf(obj.value(QStringLiteral("order")));
        // stepGroup() needs one group per order number. Two groups without an order both read 0:
        // the first keeps it, the second gets a number made from its id, with a fixed seed so that
        // it does not change between starts.
        if (groupOrders.contains(info.order)) {
            qWarning() << "[EffectManager]: Group order conflict: " << info.id
                       << ". The order already exists: " << groupOrders.value(info.order);
            info.order = int(qHash(info.id, 0));
        }
        groupOrders.insert(info.order, info.id);
        groups.insert(info.id, info);
        qInfo() << "成功读取到组信息" << info.id;
    }
    return true;
}

void EffectsManager::loadFactories() {
    QDir dir = QDir::current();
    if (!dir.cd(kEffectsFolder)) {
        qCritical() << "找不到<effects>文件夹，无法加载外部工作模式。";
        return;
    }
    const QFileInfoList files = dir.entryInfoList(QDir::Files, QDir::Name);
    for (const QFileInfo &file : files) {
        const QString path = file.absoluteFilePath();
        if (!QLibrary::isLibrary(path)) {
            continue;
        }
        auto *loader = new QPluginLoader(path, this);
        QObject *instance = loader->instance();
        // Asked by interface id, which compares text, so a plug-in built with its own copy of the
        // interface's meta-object is still recognised.
        auto *factory =
            instance ? static_cast<IEffectFactory *>(instance->qt_metacast(IEffectFactory_iid))
                     : nullptr;
        // A file that loads but does not offer the factory interface ends here too. The error text
        // is read before the loader goes; a loader that succeeds stays, as a child of this
        // manager.
        if (!factory) {
            qCritical() << "从QPluginLoader载入实例" << path << "失败：" << loader->errorString();
            delete loader;
            continue;
        }
        registerFactory(factory, loader);
    }
}

// A later record replaces an earlier one of the same id in both tables, options and factory
// together, so createWorker() is asked of the factory whose record is shown.
void EffectsManager::registerFactory(IEffectFactory *factory, QPluginLoader *loader) {
    const QList<EffectWorkerOptions> list = factory->workerOptionsList();
    for (const EffectWorkerOptions &record : list) {
        workerOptions.insert(record.id, record);
        const QString groupId = effectGroupId(record.id);
        if (!groups.contains(groupId)) {
            qCritical() << "Not found group for the effect worker:" << record.id;
            // An effect whose group no file describes still gets a group, named by its id. It gets
            // no entry in groupOrders, so it has no place in the stepping order.
            GroupInfo bare;
            bare.id = groupId;
            bare.name = groupId;
            bare.desc = groupId;
            groups.insert(groupId, bare);
        }
        factories.insert(record.id, FactoryEntry{factory, loader});
        groups[groupId].effects.insert(record.id);
        // Emitted once the options, group and factory are stored, so a slot can look the effect up
        // at once.
        Q_EMIT workerReady(record.id);
    }
}

IEffectWorkerPtr EffectsManager::bindWorker(AbsRGBControllerPtr controller, QString effectId) {
    if (!controller) {
        qCritical() << "[EffectsManager]: Cannot bind an empty controller to" << effectId;
        return IEffectWorkerPtr();
    }
    const QString ctlId = controller->controlOptions().id;
    // The old worker goes before the new one is looked up: when the effect is unknown or its
    // worker cannot be created, the controller is left unbound. Binding the same effect again also
    // gives a fresh worker.
    if (bindings.contains(ctlId)) {
        unbindWorker(ctlId);
    }
    const auto entry = factories.constFind(effectId);
    if (entry == factories.constEnd()) {
        qCritical() << "[EffectsManager]: Not found worker factory for this effect, id: "
                    << effectId;
        return IEffectWorkerPtr();
    }
    const IEffectWorkerPtr worker = makeEffectWorkerPtr(entry->factory->createWorker(effectId));
    if (!worker) {
        qCritical() << "[EffectsManager]: Failed to create effect worker, id: " << effectId;
        return IEffectWorkerPtr();
    }

    IEffectWorker *w = worker.data();
    AbsRGBController *c = controller.data();
    connect(w, qOverload<const QVector<QVector<GM_RGB>> &>(&IEffectWorker::updateColors), c,
            qOverload<QVector<QVector<GM_RGB>>>(&AbsRGBController::update));
    connect(w, qOverload<const QVector<GM_RGB> &>(&IEffectWorker::updateColors), c,
            qOverload<QVector<GM_RGB>>(&AbsRGBController::update));
    connect(c, &AbsRGBController::kindNameChanged, w, &IEffectWorker::onCtlKindNameChanged);
    connect(c, &AbsRGBController::enableChanged, w, &IEffectWorker::onCtlEnableChanged);
    connect(c, &AbsRGBController::brightnessChanged, w, &IEffectWorker::onCtlBrightnessChanged);
    connect(c, &AbsRGBController::installDirectionChanged, w, &IEffectWorker::onCtlDirChanged);

    // Loaded after the connections, so that a frame emitted while loading reaches the controller,
    // and before returning to the event loop, since an animated worker's timer already runs and
    // its first tick must come after load.
    worker->load(controller->controlOptions());
    bindings.insert(ctlId, EffectBinding{controller, worker});
    qInfo() << ctlId << "已经绑定到" << worker->options().id;

    // Ids contain dots, so each one is a whole member name, never a key path.
    ConfigurationManager::instance()->setGlobalValue(
        QStringList{QString::fromLatin1(ConfigKeys::lastBinding), ctlId, effectGroupId(effectId)},
        effectId);
    return worker;
}

void EffectsManager::unbindWorker(QString controllerId) {
    const auto it = bindings.find(controllerId);
    if (it == bindings.end()) {
        qWarning() << "尝试解绑了一个未绑定的控制器" << controllerId;
        return;
    }
    const IEffectWorkerPtr worker = it->worker;
    // Cut first, so that colours emitted while unloading no longer go to the strip.
    disconnect(worker.data(), nullptr, it->controller.data(), nullptr);
    const EffectWorkerOptions record = worker->options();
    qInfo() << controllerId << "与" << record.id << "解绑";
    worker->unload();
    // An effect has one pair of panels for all its controllers: a panel showing another
    // controller's worker of the same effect keeps it, so it goes on driving that strip.
    for (AbsWorkerWidget *panel : {record.lOperateWidget, record.sOperateWidget}) {
        if (panel && panel->effectWorker() == worker) {
            panel->setEffectWorker(IEffectWorkerPtr());
        }
    }
    bindings.remove(controllerId);
}

void EffectsManager::bindOperateWidgets(QString controllerId, QString effectId) {
    if (controllerId.isEmpty()) {
        qCritical() << "[EffectsManager]: Empty ctlId";
        return;
    }
    const auto it = bindings.constFind(controllerId);
    if (it == bindings.constEnd()) {
        qCritical() << "[EffectsManager]: Cannot binding, ctlId: " << controllerId
                    << "   effectId: " << effectId;
        return;
    }
    const EffectWorkerOptions record = it->worker->options();
    // The caller names the effect it believes is bound. If another is bound by now, the panels
    // stay as they are instead of showing options for the wrong effect.
    if (record.id != effectId) {
        qCritical() << "[EffectsManager]: The worker bound in the manager is different from the "
                       "input parameter \r\n"
                    << "In manager: " << record.id << "\t Input: " << effectId;
        return;
    }
    if (record.sOperateWidget) {
        record.sOperateWidget->setEffectWorker(it->worker);
    }
    if (record.lOperateWidget) {
        record.lOperateWidget->setEffectWorker(it->worker);
    }
}

QString EffectsManager::boundEffectId(QString controllerId) const {
    const auto it = bindings.constFind(controllerId);
    if (it == bindings.constEnd()) {
        return QString();
    }
    return it->worker->options().id;
}

// Without a group this is the fallback effect; without a controller or a stored choice, the
// group's default. A stored id is handed out with no check that such an effect is registered;
// hasEffect() answers that.
QString EffectsManager::lastEffect(QString controllerId, QString groupId) const {
    if (groupId.isEmpty()) {
        return QString::fromLatin1(kFallbackEffectId);
    }
    if (controllerId.isEmpty()) {
        return defaultEffect(groupId);
    }
    const QString last = ConfigurationManager::instance()
                             ->globalValue(QString::fromLatin1(ConfigKeys::lastBinding))
                             .toObject()
                             .value(controllerId)
                             .toObject()
                             .value(groupId)
                             .toString();
    return last.isEmpty() ? defaultEffect(groupId) : last;
}

QString EffectsManager::defaultEffect(QString groupId) const {
    return groups.value(groupId).defaultEffect;
}

bool EffectsManager::hasEffect(QString effectId) const {
    return workerOptions.contains(effectId);
}

EffectWorkerOptions EffectsManager::effectOptions(QString effectId) const {
    const auto it = workerOptions.constFind(effectId);
    return it == workerOptions.constEnd() ? emptyOptions() : it.value();
}

GroupInfo EffectsManager::groupInfo(QString groupId) const {
    const auto it = groups.constFind(groupId);
    return it == groups.constEnd() ? emptyGroup() : it.value();
}

// Sorted by id, which need not be the order nextGroup() and previousGroup() follow.
QStringList EffectsManager::groupIds() const {
    return groups.keys();
}

QString EffectsManager::nextGroup(QString groupId) const {
    return stepGroup(groupId, true);
}

QString EffectsManager::previousGroup(QString groupId) const {
    return stepGroup(groupId, false);
}

QString EffectsManager::stepGroup(const QString &groupId, bool forward) const {
    // The answer for a group that cannot be stepped from is the first by id, not by order number;
    // empty when there are no groups.
    const QString first = groups.isEmpty() ? QString() : groups.firstKey();
    const auto group = groups.constFind(groupId);
    if (group == groups.constEnd()) {
        qCritical() << "[EffectManager]: Not found group info: " << groupId;
        return first;
    }
    const auto order = groupOrders.constFind(group->order);
    // The number must lead back to this group. A bare group made at registration has no entry of
    // its own, and its number may belong to another.
    if (order == groupOrders.constEnd() || order.value() != groupId) {
        qCritical() << "[EffectManager]: Not found group order: " << groupId;
        return first;
    }
    // Both ends wrap: with orders 1, 2 and 5, the group after 5 is the one at 1, and the one
    // before 1 is at 5.
    if (forward) {
        auto next = std::next(order);
        return next == groupOrders.constEnd() ? groupOrders.first() : next.value();
    }
    return order == groupOrders.constBegin() ? groupOrders.last() : std::prev(order).value();
}
