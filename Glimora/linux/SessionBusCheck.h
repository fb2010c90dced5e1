#pragma once

#include <QByteArray>

// The desktop's session bus is the first thing outside the program that the window waits for:
// Qt's accessibility bridge connects to it on the GUI thread while the window is built, before
// any strip is lit, and that connection has no time limit. A bus that takes connections but
// never answers (a daemon that is stopped or hung) would keep the lights off for ever. The
// check asks the bus for its greeting within a deadline, before Qt starts; a bus that gives
// none is left out of this run, so Qt finds no bus at once (the tray icon then uses the X11
// tray, and accessibility is off).
class SessionBusCheck {
public:
    enum class Answer {
        Answered,  // it greeted in time, or it speaks a transport we do not check
        Unchecked, // no bus named, or none listening there: Qt finds that out at once itself
        Silent,    // it took the connection and said nothing before the deadline
    };

    // A bus answers its greeting at once; this is long enough for one on a machine whose every
    // core is busy, and short beside a start that would otherwise never end.
    static constexpr int kDeadlineMs = 5000;

    // Checks the bus named by DBUS_SESSION_BUS_ADDRESS. A silent bus is replaced by an address
    // that refuses at once, for this process and what it starts.
    static Answer run(int deadlineMs);
    // The address that was checked (the one in the environment before a silent bus was left out).
    static QByteArray checkedAddress();
};
