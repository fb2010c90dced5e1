#pragma once

#include "EffectWorkerOptions.h"
#include "IEffectFactory.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QPointer>
#include <QString>
#include <QWidget>

// The factory of the effects that come with the program. Workers are created by class name
// through their invokable constructors; record-taking classes keep the record they were made
// from, which tells one colour map its picture.
class InternalEffectFactory : public IEffectFactory {
public:
    explicit InternalEffectFactory(QObject *parent = nullptr);
    ~InternalEffectFactory() override;

    IEffectWorker *createWorker(QString effectId) override;
    QList<EffectWorkerOptions> workerOptionsList() override;

private:
    void registerScreenSyncEffects();

    template <class Worker>
    void registerEffect(const QString &className, const EffectWorkerOptions &record) {
        const QString typeName = className + QLatin1Char('*');
        workerClasses.insert(record.id, typeName);
        workerOptions.insert(record.id, record);
        qRegisterMetaType<Worker *>(typeName.toLatin1().constData());
    }

    template <class Worker>
    void registerEffect(const QString &className) {
        registerEffect<Worker>(className, Worker::staticOptions());
    }

    QHash<QString, QString> workerClasses;
    QHash<QString, EffectWorkerOptions> workerOptions;
    // The panels made here, parentless while no page shows them: they live as long as the factory.
    QList<QPointer<QWidget>> m_panels;
};
