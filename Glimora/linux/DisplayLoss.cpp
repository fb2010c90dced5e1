#include "DisplayLoss.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QLatin1String>
#include <QThread>
#include <QWidget>
#include <QX11Info>

#include <X11/Xlib.h>
#include <glib.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <sys/socket.h>
#include <utility>

namespace {
// The start of both of Qt's reports (its event dispatcher's and its Xlib I/O error handler's);
// each is followed by exit(1).
const QLatin1String kBrokenConnectionReport("The X11 connection broke");
const char *const kXcbPlatformLibrary = "libQt5XcbQpa";

std::function<void()> gEnd;
QtMessageHandler gLogging = nullptr;
xcb_connection_t *gConnection = nullptr;
bool gHappened = false; // the event loops were ended for the loss
bool gLost = false;     // the exit handler is installed
bool gEnding = false;   // the end runs in place
// Xlib's I/O error handler is the process's, the last one set wins: GTK's, when Qt loads its
// platform theme (GNOME-like desktops), leaves with _exit(1) as soon as its own display
// connection breaks, which is often before Qt's connection is looked at.
XIOErrorHandler gXlibHandlerBefore = nullptr;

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

// Broken, or about to be: the server's end of the socket is closed, which Qt's reader thread
// finds with its next read, at any moment between this look and Qt's.
bool displayGone() {
    if (xcb_connection_has_error(gConnection) != 0) {
        return true;
    }
    char byte = 0;
    const ssize_t peeked =
        ::recv(xcb_get_file_descriptor(gConnection), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void endEventLoops() {
    if (!std::exchange(gHappened, true)) {
        qInfo() << "[DisplayLoss]: The display is gone, the program ends";
    }
    QCoreApplication::quit();
}

// Qt's display source and what it was made with.
GSource *gDisplaySource = nullptr;
const GSourceFuncs *gQtDisplayFuncs = nullptr;
GSourceFuncs gGuardedFuncs;

// Qt's display source, about to read the connection, asks first. Once the display is gone it
// never reads it again: every pass ends the event loops anew, so that a loop started on the
// way out ends at once too.
gboolean guardedDisplayDispatch(GSource *source, GSourceFunc callback, gpointer data) {
    if (displayGone()) {
        endEventLoops();
        return G_SOURCE_CONTINUE;
    }
    return gQtDisplayFuncs->dispatch(source, callback, data);
}

// Qt's display source: the one source of the main thread's GLib context whose code is in Qt's
// X11 platform library. Qt attaches it as it starts, among its first few sources.
GSource *findDisplaySource() {
    constexpr guint kSourceIdLimit = 1000;
    const QAbstractEventDispatcher *dispatcher = QCoreApplication::eventDispatcher();
    if (!gConnection || !dispatcher || !dispatcher->inherits("QEventDispatcherGlib")) {
        return nullptr;
    }
    for (guint id = 1; id < kSourceIdLimit; ++id) {
        GSource *source = g_main_context_find_source_by_id(g_main_context_default(), id);
        if (!source || !source->source_funcs || !source->source_funcs->dispatch) {
            continue;
        }
        Dl_info info{};
        if (dladdr(reinterpret_cast<void *>(source->source_funcs->dispatch), &info) != 0 &&
            info.dli_fname && std::strstr(info.dli_fname, kXcbPlatformLibrary)) {
            return source;
        }
    }
    return nullptr;
}
} // namespace

namespace {
[[noreturn]] void endWhereItStands() {
    gEnding = true;
    qInfo() << "[DisplayLoss]: The display is gone, the program ends where it stands";
    // The modal loops running now never return: a window they show lives in their frame and
    // must not be deleted with the widget it was opened over.
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window->parentWidget()) {
            window->setParent(nullptr, window->windowFlags());
        }
    }
    gEnd();
    DisplayLoss::leave();
}

int xlibConnectionLost(Display *display) {
    // Xlib ends the process once its handler returns: the end runs here, in place, and leaves.
    if (gEnding) {
        DisplayLoss::leave();
    }
    if (gEnd && onMainThread()) {
        endWhereItStands();
    }
    return gXlibHandlerBefore ? gXlibHandlerBefore(display) : 0;
}
} // namespace

DisplayLoss::DisplayLoss(QtMessageHandler logging, std::function<void()> endInPlace) {
    // Set before the handler is installed: other threads' messages use it at once.
    gLogging = logging;
    gEnd = std::move(endInPlace);
    qInstallMessageHandler(&DisplayLoss::messageHandler);
    gConnection = QX11Info::isPlatformX11() ? QX11Info::connection() : nullptr;
    gXlibHandlerBefore = XSetIOErrorHandler(&xlibConnectionLost);
    gDisplaySource = findDisplaySource();
    if (gDisplaySource) {
        gQtDisplayFuncs = gDisplaySource->source_funcs;
        gGuardedFuncs = *gQtDisplayFuncs;
        gGuardedFuncs.dispatch = guardedDisplayDispatch;
        gDisplaySource->source_funcs = &gGuardedFuncs;
    } else if (gConnection) {
        qInfo() << "[DisplayLoss]: Qt's display source was not found; a lost display ends the "
                   "program where it stands";
    }
}

DisplayLoss::~DisplayLoss() {
    if (gDisplaySource) {
        gDisplaySource->source_funcs = gQtDisplayFuncs;
        gDisplaySource = nullptr;
    }
    XSetIOErrorHandler(gXlibHandlerBefore);
    qInstallMessageHandler(gLogging);
    gEnd = nullptr;
}

bool DisplayLoss::happened() {
    return gHappened;
}

void DisplayLoss::leave() {
    std::fflush(nullptr);
    std::_Exit(kExitStatus);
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
        leave();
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
    endWhereItStands();
}
