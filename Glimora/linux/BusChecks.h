#pragma once

#include <QByteArray>
#include <QtGlobal>

// The session bus library refuses a call it finds malformed with a "check failed" line on
// standard error and then, by default, aborts the whole process. Qt 5.15's own bus thread makes
// such a call: when it looks up the owner of a name it is to watch, it blocks on the pending call
// without asking whether the send made one, and a connection that has lost the bus or is closing
// (as at the end) makes none. Refused, the lookup fails as it should (no owner known); aborted,
// the program goes with its strips lit.
namespace BusChecks {
// Before anything uses the bus: those checks no longer end the process, unless the user chose
// otherwise (DBUS_FATAL_WARNINGS). The library still writes its line. Inline, so that the test
// programs' main needs nothing more of the program's library.
inline void keepNonFatal() {
    if (!qEnvironmentVariableIsSet("DBUS_FATAL_WARNINGS")) {
        qputenv("DBUS_FATAL_WARNINGS", "0");
    }
}
} // namespace BusChecks
