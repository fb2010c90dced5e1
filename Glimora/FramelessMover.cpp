/*
 * Lets the user drag a window: a press hands the move to the system or, failing that, later moves
 * reposition it until release.
 */
#include "FramelessMover.h"

#include <QWidget>
#include <QWindow>

bool FramelessMover::press(QWidget *window, const QPoint &globalPos) {
    m_movingByHand = false;
    if (window == nullptr) {
        return false;
    }
    QWindow *handle = window->windowHandle();
    if (handle != nullptr && handle->startSystemMove()) {
        return true;
    }
    // Keeps the grabbed point under the pointer: pressed at x 110 with the frame at 100, moving to
    // 150 puts it at 140.
    m_offset = globalPos - window->frameGeometry().topLeft();
    m_movingByHand = true;
    return true;
}

bool FramelessMover::move(QWidget *window, const QPoint &globalPos) {
    if (!m_movingByHand || window == nullptr) {
        return false;
    }
    window->move(globalPos - m_offset);
    return true;
}

void FramelessMover::release() {
    m_movingByHand = false;
}
