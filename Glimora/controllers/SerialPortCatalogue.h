#pragma once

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
    static std::optional<Port> find(const QString &name);

    // The paths listed in GLIMORA_SERIAL_PORTS, whether they exist or not.
    static QStringList extraPortPaths();
    static bool isCh340(quint16 vendorId, quint16 productId);
};
