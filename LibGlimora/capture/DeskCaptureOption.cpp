/*
 * Holds the current mode and the number of modes, and signals a change only when a value differs.
 * The total has to be set before the mode: it starts at 1, so until then only mode 0 is accepted.
 */
#include "DeskCaptureOption.h"

#include <QDebug>

DeskCaptureOption::DeskCaptureOption(QObject *parent)
    : QObject(parent) {}

int DeskCaptureOption::totalOfMode() const {
    return m_totalOfMode;
}

int DeskCaptureOption::curMode() const {
    return m_curMode;
}

void DeskCaptureOption::setTotalOfMode(int newTotalOfMode) {
    if (m_totalOfMode == newTotalOfMode) {
        return;
    }
    m_totalOfMode = newTotalOfMode;
    Q_EMIT totalOfModeChanged();
}

void DeskCaptureOption::setCurMode(int newCurMode) {
    // Comes before the range check, so setting the current mode again neither logs nor signals.
    if (m_curMode == newCurMode) {
        return;
    }
    if (newCurMode < 0 || newCurMode >= m_totalOfMode) {
        qInfo().nospace() << "[DeskCaptureOption]: The newCurMode: " << newCurMode
                          << " is out of range[0, " << m_totalOfMode - 1 << "]";
        return;
    }
    m_curMode = newCurMode;
    qInfo().nospace() << "[DeskCaptureOption]: The current desk catpure mode already changed to "
                      << newCurMode << "mode.";
    Q_EMIT curModeChanged();
}
