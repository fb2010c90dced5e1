#include "DesktopWindows.h"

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
    const QString folder = qEnvironmentVariable("GLIMORA_TEST_ARTIFACTS");
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        QGuiApplication::primaryScreen()->grabWindow(0).save(folder + "/" + name + ".png");
    }
}
