#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The serial ports the program may probe: the system's ports, with the LED controllers' USB
// bridge recognised by its vendor and product ids, and the ports named in GLIMORA_SERIAL_PORTS
// (pseudo-terminals of the virtual strip and of tests), which are opened by path.
class SerialPortCatalogue {
public:
    static constexpr const char *kEnvironmentVariable = "GLIMORA_SERIAL_PORTS";
    static constexpr const char *kCh340Description = "USB-SERIAL CH340";

    struct Port {
        QString name;        // what the port is known by (the path for extra ports)
        QString location;    // what to open
        QString description; // "USB-SERIAL CH340" for the LED controllers' bridge
    };

    // Present now: the system's ports in the system's order, then the extra ports that exist.
    static QList<Port> ports();
    // An extra port is found without listing the system's ports.
    static std::optional<Port> find(const QString &name);

    // What a path is, told without opening it: opening a device can change its state (a serial
    // line's control signals, a watchdog), so only what names a terminal is ever opened.
    enum class PathKind {
        Missing,
        NotCharacterDevice, // a regular file, a folder, a pipe, a socket
        NotTerminal,        // a character device of no terminal driver, such as /dev/null
        Terminal,           // or a character device when the terminal drivers cannot be read
    };
    static PathKind pathKind(const QString &path);
    // Changes when the path is made anew, becomes something else or its owner or permissions
    // change; it stays while only the contents of a file change.
    static QByteArray pathSignature(const QString &path);

    // The paths listed in GLIMORA_SERIAL_PORTS, whether they exist or not.
    static QStringList extraPortPaths();
    static bool isCh340(quint16 vendorId, quint16 productId);
};
