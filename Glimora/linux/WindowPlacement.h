#pragma once

#include <QRect>

class QWidget;

// Where a top-level window's contents lie on the screen as the X server has them. Qt learns a
// window's place from the configure notices the desktop sends; on a busy Xwayland desktop the
// last one can be missed, leaving Qt's geometry where an earlier placement put the window.
class WindowPlacement {
public:
    // The window's contents (without the desktop's frame) in root coordinates; Qt's geometry
    // where the server cannot be asked.
    static QRect contentsOnScreen(const QWidget *window);
};
