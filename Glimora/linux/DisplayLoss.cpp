#include "DisplayLoss.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLatin1String>
#include <QThread>
#include <QX11Info>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {
// The start of both of Qt's reports (its event dispatcher's and its Xlib I/O error handler's);
// each is followed by exit(1).
const QLatin1String kBrokenConnectionReport("The X11 connection broke");

std::function<void()> gEnd;
QtMessageHandler gLogging = nullptr;
bool gLost = false;   // the exit handler is installed
bool gEnding = false; // the end runs

bool onMainThread() {
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool connectionBroken() {
    if (!QX11Info::isPlatformX11()) {
        return false;
    }
    xcb_connection_t *connection = QX11Info::connection();
    return connection && xcb_connection_has_error(connection) != 0;
}
} // namespace

DisplayLoss::DisplayLoss(QtMessageHandler logging, std::function<void()> end) {
    // Set before the handler is installed: other threads' messages use it at once.
    gLogging = logging;
    gEnd = std::move(end);
    qInstallMessageHandler(&DisplayLoss::messageHandler);
}

DisplayLoss::~DisplayLoss() {
    qInstallMessageHandler(gLogging);
    gEnd = nullptr;
}

void DisplayLoss::messageHandler(QtMsgType type, const QMessageLogContext &context,
                                 const QString &message) {
    gLogging(type, context, message);
    if (type != QtWarningMsg || !message.startsWith(kBrokenConnectionReport) || !onMainThread() ||
        !connectionBroken()) {
        return;
    }
    if (gEnding) {
        // The end went back into Qt's dispatcher after all; a second exit inside the first
        // would run the static destructors under the living threads. What is done is done.
        std::fflush(nullptr);
        std::_Exit(kExitStatus);
    }
    if (!gLost && gEnd) {
        gLost = true;
        std::atexit(&DisplayLoss::endAfterLoss);
    }
}

void DisplayLoss::endAfterLoss() {
    // Only the main thread can end the program's objects; an exit from elsewhere goes its way.
    if (!gEnd || !onMainThread()) {
        return;
    }
    gEnding = true;
    qInfo() << "[DisplayLoss]: The display is gone, the program ends";
    gEnd();
    std::fflush(nullptr);
    std::_Exit(kExitStatus);
}
