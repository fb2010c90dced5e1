#pragma once

#include <QPoint>

class QWidget;

// Moves a window that has no system frame. Where the window manager offers it, the move is
// handed to the window manager (as a framed window's title bar would), so its own snapping and
// moving between monitors apply; otherwise the window follows the pointer by hand.
class FramelessMover {
public:
    // A left press at globalPos inside the window's drag area; true when a move started.
    bool press(QWidget *window, const QPoint &globalPos);
    // A pointer move with the left button held; true when the window was moved by hand.
    bool move(QWidget *window, const QPoint &globalPos);
    // The left button was released.
    void release();

    bool isMovingByHand() const { return m_movingByHand; }

private:
    bool m_movingByHand = false;
    QPoint m_offset; // pointer position minus the window's top-left corner at the press
};
