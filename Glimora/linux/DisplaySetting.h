#pragma once

#include <QtGlobal>

#include <cstring>

// Whether a graphical start can find a display: an X or Wayland display, a platform chosen in
// the environment, or one named on the command line. Without any, creating the GUI application
// aborts the process, so options that only print (help, version, a wrong option) are answered
// from a plain terminal before it.
inline bool hasDisplaySetting(int argc, char **argv) {
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (!qEnvironmentVariableIsEmpty(variable)) {
            return true;
        }
    }
    for (int i = 1; i < argc; ++i) {
        for (const char *option : {"-platform", "--platform", "-display", "--display"}) {
            if (std::strcmp(argv[i], option) == 0) {
                return true;
            }
        }
    }
    return false;
}
