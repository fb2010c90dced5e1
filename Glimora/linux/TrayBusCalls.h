#pragma once

#include <QStringList>

// A desktop whose notification area lives in its panel takes the tray icon over the session bus.
// Qt gives that icon a bus connection of its own, named as the bus name it owns for the icon, and
// its calls to the bus itself wait 25 s by default. The last of them, giving the name back as the
// icon goes, is made on the main thread at the end: with a bus that has stopped answering, the
// program would hang on after its strips went dark, and a new start would find it still there.
// Bounded, a bus that does not answer in time costs kCallMs; the name then goes with the process
// a moment later, and the panel drops the icon either way.
class TrayBusCalls {
public:
    static constexpr int kCallMs = 500;

    // Once the tray icon is shown: bounds the bus calls of the icons' connections of this process
    // and logs each one's name. Returns those names; none where the icon lives in an X11 tray.
    static QStringList bound();
};
