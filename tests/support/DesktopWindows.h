#pragma once

#include <QRect>
#include <QString>
#include <QStringList>

// What the window manager says of the desktop's top-level windows: their titles, and the title
// of the one that has the keyboard.
struct DesktopWindows {
    QStringList titles;
    QString active;
};

DesktopWindows desktopWindows();

// Where the first top-level window with the title lies on the screen; empty when there is none.
QRect desktopWindowGeometry(const QString &title);

// Saves a picture of the whole screen among the test artifacts, when the run collects them.
void saveScreen(const QString &name);
