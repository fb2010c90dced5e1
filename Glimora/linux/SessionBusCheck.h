#pragma once

#include <QByteArray>

// The desktop's session bus is the first thing outside the program that the window waits for:
// Qt's accessibility bridge connects to it on the GUI thread while the window is built, before
// any strip is lit, and that connection has no time limit. A bus that takes connections but
// never answers (a daemon that is stopped or hung), or stops in the middle of the
// authentication, would keep the lights off for ever. The check goes through the authentication
// within a deadline, before Qt starts; a bus that does not finish it is left out of this run, so Qt
// finds no bus at once (the tray icon then uses the X11 tray, and accessibility is off).
class SessionBusCheck {
public:
    enum class Answer {
        Answered,  // a bus greeted in time, or the library would use a transport we do not check
        Unchecked, // no bus named, or none listening: Qt finds that out at once itself
        Silent, // at least one bus took the connection and did not authenticate before the deadline
    };

    // A bus answers the authentication at once; this is long enough for one on a machine whose
    // every core is busy, and short beside a start that would otherwise never end.
    static constexpr int kDeadlineMs = 5000;

    // Checks the session buses where the bus library looks for them: the addresses of
    // DBUS_SESSION_BUS_ADDRESS in order, or $XDG_RUNTIME_DIR/bus when that is not set. The
    // library takes the first address that accepts a connection, and one that refuses sends it
    // to the next; so the check goes on past a refusing or silent one and stops at the first
    // that answers. Each silent address is left out of the variable for this process, the
    // others stay as they were, in their order (none left: an address that refuses at once).
    static Answer run(int deadlineMs);
    // The addresses left out, separated by ';'.
    static QByteArray leftOutAddresses();
    // The address the library now finds a bus at; empty when none answered.
    static QByteArray answeringAddress();
};
