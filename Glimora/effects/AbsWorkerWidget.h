#pragma once

#include "EffectsExport.h"
#include "IEffectWorker.h"

#include <QWidget>

// Base of every effect options panel. A panel shows at most one worker at a time; the effects
// manager hands it the bound worker and takes it away when the binding ends.
class GLIMORA_EFFECTS_EXPORT AbsWorkerWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(IEffectWorkerPtr effectWorker READ effectWorker WRITE setEffectWorker NOTIFY
                   effectWorkerChanged)
public:
    explicit AbsWorkerWidget(QWidget *parent = nullptr);
    ~AbsWorkerWidget() override;

    IEffectWorkerPtr effectWorker() const { return m_worker; }
    void setEffectWorker(IEffectWorkerPtr worker);

Q_SIGNALS:
    void effectWorkerChanged();

protected:
    // Fills the panel from the worker and wires it; worker is never null.
    virtual void connectToWorker(IEffectWorkerPtr worker) = 0;

private:
    IEffectWorkerPtr m_worker;
};
