#pragma once

#include <QByteArray>
#include <QString>

// The program is an X11 program: its capture, global hotkeys and window moves speak X11, and on
// another platform they all fail while the program runs on as if nothing were wrong. Wayland
// sessions often export QT_QPA_PLATFORM=wayland for every Qt program; that, and a Wayland
// display beside an X one, must not take the program away from X11. Without an X display Qt
// would abort with nothing but its plug-in message, so the program looks first and says why.
namespace X11Platform {

struct Choice {
    QByteArray asked;        // QT_QPA_PLATFORM as the environment gave it
    bool overridden = false; // it asked for another platform; X11 is used instead
    bool offscreen = false;  // a test draws nowhere: there is no display to look for
    QString missingDisplay;  // empty when the X display answers; else why there is none
};

// Before the application object: chooses X11 in the environment (unless the command line names
// a platform, or offscreen was asked for) and tries the X display the program will use.
Choice choose(int argc, char **argv);

// For the log, when the environment was overridden.
QString overrideLine(const Choice &choice);
// For standard error and the log, when there is no X display.
QString missingDisplayLine(const Choice &choice);

} // namespace X11Platform
