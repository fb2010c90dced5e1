#pragma once

#include "ControlOptions.h"
#include "EffectWorkerOptions.h"
#include "EffectsExport.h"

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <cstdint>

// One effect running for one controller: computes colour frames and emits them; brightness,
// gamma and on/off are applied by the controller.
class GLIMORA_EFFECTS_EXPORT IEffectWorker : public QObject {
    Q_OBJECT
public:
    explicit IEffectWorker(QObject *parent = nullptr);
    ~IEffectWorker() override;

    // Takes the controller's record, reads the worker's settings and starts producing frames.
    virtual int load(const ControlOptions &ctlOptions) = 0;
    virtual EffectWorkerOptions options() = 0;
    // The binding ends: the worker saves what it still has to save.
    virtual void unload() = 0;

public Q_SLOTS:
    virtual void onCtlDirChanged(uint32_t dir) = 0;
    virtual void onCtlBrightnessChanged(float brightness) = 0;
    virtual void onCtlKindNameChanged(QString kindName) = 0;
    virtual void onCtlEnableChanged(bool enable) = 0;

Q_SIGNALS:
    // One colour vector per LED line of the controller.
    void updateColors(const QVector<QVector<GM_RGB>> &colors);
    // One flat vector for the whole controller.
    void updateColors(const QVector<GM_RGB> &colors);
};

// Workers are shared between the binding table, the caller of a bind and the panel showing
// them, and deleted on the event loop after the last holder lets go.
using IEffectWorkerPtr = QSharedPointer<IEffectWorker>;
Q_DECLARE_METATYPE(IEffectWorkerPtr)

inline IEffectWorkerPtr makeEffectWorkerPtr(IEffectWorker *worker) {
    return IEffectWorkerPtr(worker, &QObject::deleteLater);
}

// The group of an effect: its id up to the last '.'; an id without '.' is its own group.
GLIMORA_EFFECTS_EXPORT QString effectGroupId(const QString &effectId);
