/*
 * Builds the list of serial ports worth probing and marks those on a CH340 bridge. ports() starts
 * from what Qt finds, fills in missing USB ids from sysfs, and appends the paths from the
 * environment variable that exist at that moment. Nothing is kept between calls: find() searches a
 * fresh list, so a port unplugged since the last call is no longer found.
 */
#include "SerialPortCatalogue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>

namespace {
constexpr quint16 kCh340Vendor = 0x1a86;
constexpr quint16 kCh340Products[] = {0x7523, 0x5523};
const QString kSysClassTty = QStringLiteral("/sys/class/tty/");

// Sysfs writes an id as hex text with a newline: "1a86\n" is trimmed and read as 0x1a86. 0 stands
// for a file that cannot be opened or parsed, and matches no id isCh340 knows.
quint16 readHexId(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return 0;
    }
    bool ok = false;
    const quint16 id = quint16(file.readAll().trimmed().toUShort(&ok, 16));
    return ok ? id : 0;
}

// Without udev's database the USB ids are found in sysfs: the first ancestor of the tty's
// device that carries idVendor is the USB device.
bool sysfsUsbIds(const QString &portName, quint16 *vendor, quint16 *product) {
    QString dir =
        QFileInfo(kSysClassTty + portName + QStringLiteral("/device")).canonicalFilePath();
    // The walk climbs one folder a turn: from .../1-2/1-2:1.0/ttyUSB0 it finds idVendor in 1-2, on
    // the third look. A tty without a device gives an empty path and skips the loop.
    for (int depth = 0; !dir.isEmpty() && dir != QLatin1String("/sys") && depth < 8; ++depth) {
        if (QFile::exists(dir + QStringLiteral("/idVendor"))) {
            *vendor = readHexId(dir + QStringLiteral("/idVendor"));
            *product = readHexId(dir + QStringLiteral("/idProduct"));
            return true;
        }
        dir = QFileInfo(dir).path();
    }
    return false;
}
} // namespace

bool SerialPortCatalogue::isCh340(quint16 vendorId, quint16 productId) {
    if (vendorId != kCh340Vendor) {
        return false;
    }
    for (quint16 product : kCh340Products) {
        if (productId == product) {
            return true;
        }
    }
    return false;
}

QStringList SerialPortCatalogue::extraPortPaths() {
    QStringList paths;
    const QString list = qEnvironmentVariable(kEnvironmentVariable);
    for (const QString &path : list.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // Relative paths and repeats are dropped: "/dev/pts/3:pts/4:/dev/pts/3" leaves the single
        // entry /dev/pts/3.
        if (QDir::isAbsolutePath(path) && !paths.contains(path)) {
            paths.append(path);
        }
    }
    return paths;
}

QList<SerialPortCatalogue::Port> SerialPortCatalogue::ports() {
    QList<Port> result;
    const QStringList extra = extraPortPaths();
    const auto infos = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : infos) {
        // A path named in the variable is listed once, as an extra port known by its path, so the
        // system's entry for it is dropped here.
        if (extra.contains(info.systemLocation())) {
            continue;
        }
        quint16 vendor = info.vendorIdentifier();
        quint16 product = info.productIdentifier();
        if (!info.hasVendorIdentifier()) {
            sysfsUsbIds(info.portName(), &vendor, &product);
        }
        result.append({info.portName(), info.systemLocation(),
                       isCh340(vendor, product) ? QString::fromLatin1(kCh340Description)
                                                : info.description()});
    }
    for (const QString &path : extra) {
        if (QFileInfo::exists(path)) {
            result.append({path, path, QString::fromLatin1(kCh340Description)});
        }
    }
    return result;
}

std::optional<SerialPortCatalogue::Port> SerialPortCatalogue::find(const QString &name) {
    const QList<Port> all = ports();
    for (const Port &port : all) {
        if (port.name == name) {
            return port;
        }
    }
    return std::nullopt;
}
