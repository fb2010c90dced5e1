#pragma once

#include <QPoint>

class QWidget;

// Moves a window that has no system frame. Where the window manager offers it, the move is
// handed to the window manager (as a framed window's title bar would), so its own snapping and
// moving between monitors apply; otherwise the window follows the pointer by hand. A press
// only arms the move: it starts once the pointer has gone further than the drag distance with
// the button held, so a click on the title bar stays a click.
class FramelessMover {
public:
    // A left press at globalPos inside the window's drag area; true when the mover takes it.
    bool press(QWidget *window, const QPoint &globalPos);
    // A pointer move with the left button held; true when it was the mover's.
    bool move(QWidget *window, const QPoint &globalPos);
    // The left button was released at globalPos; true when it ended a press of the mover's.
    bool release(QWidget *window, const QPoint &globalPos);

private:
    enum class State {
        Idle,
        Pressed,         // armed, the pointer has not yet gone the drag distance
        ByWindowManager, // handed over with _NET_WM_MOVERESIZE
        BySystem,        // handed over to the platform through Qt
        ByHand,
    };

    void start(QWidget *window);

    State m_state = State::Idle;
    QPoint m_pressPos;
    QPoint m_offset; // pointer position minus the window's top-left corner at the press
};
