/*
 * Answers questions about the desktop's windows through an X11DesktopClient made anew for each
 * call, and saves screen pictures through Qt.
 */
#include "DesktopWindows.h"

#include "TestSupport.h"
#include "X11DesktopClient.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

DesktopWindows desktopWindows() {
    X11DesktopClient desktop;
    DesktopWindows result;
    for (const X11DesktopClient::Window &window : desktop.clientWindows()) {
        result.titles << window.title;
    }
    result.active = desktop.activeWindow().title;
    return result;
}

QRect desktopWindowGeometry(const QString &title) {
    X11DesktopClient desktop;
    return desktop.clientWindow(title).geometry;
}

void saveScreen(const QString &name) {
    const QString path = TestSupport::artifactPath(name + ".png");
    if (!path.isEmpty()) {
        // Window id 0 stands for the whole screen, and primaryScreen() needs a running
        // QGuiApplication.
        QGuiApplication::primaryScreen()->grabWindow(0).save(path);
    }
}
