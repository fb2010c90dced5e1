#pragma once

#include <QString>

class QWidget;
class ScreenCastPortal;

// The window the desktop's screen-share dialog stands over: the program's main window while the
// user can see it. The program runs on Xwayland, so the portal knows it by its X11 id.
class ShareDialogParent {
public:
    // The portal's handle of the window ("x11:<id in hex>"), or empty while the window is not
    // made, hidden, minimised or not yet mapped: the desktop would bring such a window up over
    // whatever the user looks at, only to stand a dialog over it.
    static QString handle(const QWidget *window);
    // The portal asks for the handle of that window at each start of a share; a window deleted
    // meanwhile gives none.
    static void give(ScreenCastPortal *portal, QWidget *window);
};
