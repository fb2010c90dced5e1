/*
 * Settles which Qt platform the program starts on and finds out early whether its X display opens.
 * choose() weighs the command line against the environment, may rewrite QT_QPA_PLATFORM, then
 * opens and closes a trial connection. It has to run before the application object, which reads
 * that variable; the two line functions turn the resulting Choice into text.
 */
#include "X11Platform.h"

#include <QtGlobal>

#include <cstring>
#include <xcb/xcb.h>

namespace {
const char *const kPlatformVariable = "QT_QPA_PLATFORM";
const char *const kX11Platform = "xcb";
const char *const kOffscreenPlatform = "offscreen";
const char *const kDisplayVariable = "DISPLAY";
const char *const kWaylandDisplayVariable = "WAYLAND_DISPLAY";

// The value of a Qt option given on the command line ("-platform x" or "--platform x"), or null.
const char *commandLineOption(int argc, char **argv, const char *name) {
    // The bound leaves room for a value, so an option that stands last is ignored. Of two dashes
    // one is skipped: "--platform" and "-platform" both compare as "platform". The first match
    // wins.
    for (int i = 1; i + 1 < argc; ++i) {
        const char *argument = argv[i];
        if (argument[0] == '-' && argument[1] == '-') {
            ++argument;
        }
        if (argument[0] == '-' && std::strcmp(argument + 1, name) == 0) {
            return argv[i + 1];
        }
    }
    return nullptr;
}

// Why the X display cannot be used; empty when it answers.
QString tryDisplay(const char *display) {
    const QByteArray name = display != nullptr ? QByteArray(display) : qgetenv(kDisplayVariable);
    if (name.isEmpty()) {
        const QByteArray wayland = qgetenv(kWaylandDisplayVariable);
        return wayland.isEmpty()
                   ? QStringLiteral("DISPLAY is not set")
                   : QStringLiteral("DISPLAY is not set; only a Wayland display (%1) is there")
                         .arg(QString::fromLocal8Bit(wayland));
    }
    // xcb_connect returns a connection object even when it fails, so the error is asked from it
    // and it is disconnected in either case.
    xcb_connection_t *connection = xcb_connect(name.constData(), nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    return error == 0 ? QString()
                      : QStringLiteral("the X display %1 cannot be opened")
                            .arg(QString::fromLocal8Bit(name));
}
} // namespace

namespace X11Platform {

Choice choose(int argc, char **argv) {
    Choice choice;
    choice.asked = qgetenv(kPlatformVariable);
    const char *named = commandLineOption(argc, argv, "platform");
    // The command line wins over the environment. Only the start of the name is compared, so a
    // value with plug-in options such as "xcb:name=value" still counts as X11.
    const QByteArray platform = named != nullptr ? QByteArray(named) : choice.asked;
    if (platform.startsWith(kOffscreenPlatform)) {
        choice.offscreen = true;
        return choice;
    }
    if (named != nullptr && !platform.startsWith(kX11Platform)) {
        // The user's own choice on the command line stands, and Qt answers for it.
        return choice;
    }
    // With "wayland;xcb" in the environment the value does not start with "xcb": overridden
    // becomes true and the variable is set to "xcb". An empty value is set the same way but is not
    // reported as overridden.
    if (named == nullptr && !platform.startsWith(kX11Platform)) {
        choice.overridden = !platform.isEmpty();
        qputenv(kPlatformVariable, kX11Platform);
    }
    choice.missingDisplay = tryDisplay(commandLineOption(argc, argv, "display"));
    return choice;
}

QString overrideLine(const Choice &choice) {
    return QStringLiteral("[X11Platform]: QT_QPA_PLATFORM asks for \"%1\"; Glimora is an X11 "
                          "program and uses the X11 platform")
        .arg(QString::fromLocal8Bit(choice.asked));
}

QString missingDisplayLine(const Choice &choice) {
    return QStringLiteral("[X11Platform]: Glimora needs an X11 display and has none: %1. On a "
                          "Wayland desktop it runs through Xwayland; start it from the desktop "
                          "session, where DISPLAY names the X display")
        .arg(choice.missingDisplay);
}

} // namespace X11Platform
