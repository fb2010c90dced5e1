#pragma once

#include "libglimora_export.h"

#include <QObject>

// The capture mode of all monitors: 0 shared-memory grab on damage, 1 damage-pushed grab with the
// pointer drawn in, 2 plain copy every tick. Lives on the main thread.
class LIBGLIMORA_EXPORT DeskCaptureOption : public QObject {
    Q_OBJECT
    Q_PROPERTY(int totalOfMode READ totalOfMode WRITE setTotalOfMode NOTIFY totalOfModeChanged)
    Q_PROPERTY(int curMode READ curMode WRITE setCurMode NOTIFY curModeChanged)
public:
    explicit DeskCaptureOption(QObject *parent = nullptr);

    Q_INVOKABLE int totalOfMode() const;
    Q_INVOKABLE int curMode() const;

Q_SIGNALS:
    void totalOfModeChanged();
    void curModeChanged();

public Q_SLOTS:
    void setTotalOfMode(int newTotalOfMode);
    // A mode outside [0, totalOfMode) is logged and changes nothing.
    void setCurMode(int newCurMode);

private:
    int m_totalOfMode = 1;
    int m_curMode = 0;
};
