#pragma once

#include "EffectWorkerOptions.h"
#include "EffectsExport.h"
#include "IEffectWorker.h"

#include <QList>
#include <QObject>
#include <QtPlugin>

#define IEffectFactory_iid "com.glimora.EffectFactoryInterface"

// Creates effect workers by effect id and describes the effects it offers. The built-in
// factory and the root object of every effect plug-in implement it.
class GLIMORA_EFFECTS_EXPORT IEffectFactory : public QObject {
    Q_OBJECT
public:
    explicit IEffectFactory(QObject *parent = nullptr);
    ~IEffectFactory() override;

    // A new worker without parent, or null for an id the factory does not offer.
    virtual IEffectWorker *createWorker(QString effectId) = 0;
    // One record per offered effect, with its options panels already created.
    virtual QList<EffectWorkerOptions> workerOptionsList() = 0;
};

Q_DECLARE_INTERFACE(IEffectFactory, IEffectFactory_iid)
