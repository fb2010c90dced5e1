#pragma once

#include "AbsRGBController.h"
#include "EffectWorkerOptions.h"
#include "GroupInfo.h"
#include "IEffectFactory.h"
#include "IEffectWorker.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class QPluginLoader;

// The registry of effect groups and effects, and the place where a controller gets its effect:
// binds one worker to each controller, hands the bound worker to the effect's panels and
// remembers the last effect per controller and group. Main thread only.
class EffectsManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kFallbackEffectId = "com.glimora.singleColor.singleColor1";

    explicit EffectsManager(QObject *parent = nullptr);
    ~EffectsManager() override;

    IEffectWorkerPtr bindWorker(AbsRGBControllerPtr controller, QString effectId);
    void unbindWorker(QString controllerId);
    void bindOperateWidgets(QString controllerId, QString effectId);
    QString boundEffectId(QString controllerId) const;
    QString lastEffect(QString controllerId, QString groupId) const;
    QString defaultEffect(QString groupId) const;
    bool hasEffect(QString effectId) const;
    EffectWorkerOptions effectOptions(QString effectId) const;
    GroupInfo groupInfo(QString groupId) const;
    QStringList groupIds() const;
    QString nextGroup(QString groupId) const;
    QString previousGroup(QString groupId) const;

Q_SIGNALS:
    void workerReady(QString effectId);
    void groupReady(QString groupId);

private:
    struct FactoryEntry {
        IEffectFactory *factory = nullptr;
        QPluginLoader *loader = nullptr; // null for the built-in factory
    };
    struct EffectBinding {
        AbsRGBControllerPtr controller;
        IEffectWorkerPtr worker;
    };

    void loadGroups();
    bool loadGroupFile(const QString &path);
    void loadFactories();
    void registerFactory(IEffectFactory *factory, QPluginLoader *loader);
    QString stepGroup(const QString &groupId, bool forward) const;

    QMap<QString, FactoryEntry> factories;
    QMap<QString, EffectWorkerOptions> workerOptions;
    QHash<QString, EffectBinding> bindings;
    QMap<QString, GroupInfo> groups;
    QMap<int, QString> groupOrders;
};
