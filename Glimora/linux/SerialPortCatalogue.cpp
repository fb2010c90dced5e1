/*
 * Builds the list of serial ports and judges device paths without opening them. A port comes
 * either from Qt's enumeration, with its USB ids looked up in sysfs when Qt has none, or from the
 * environment variable, whose paths are checked for existence alone. The lookup by name goes
 * through the extra paths first and falls back to the full list. Path checks rest on stat and the
 * kernel's table of terminal drivers. Nothing is cached: the variable, sysfs and the driver table
 * are read again at every call, so results follow devices that come and go.
 */
#include "SerialPortCatalogue.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {
constexpr quint16 kCh340Vendor = 0x1a86;
constexpr quint16 kCh340Products[] = {0x7523, 0x5523};
const QString kSysClassTty = QStringLiteral("/sys/class/tty/");
const QString kProcTtyDrivers = QStringLiteral("/proc/tty/drivers");

// The ids stand in sysfs as hex text with a line end, such as "1a86\n", hence the trim and base
// 16. An unreadable or malformed file gives 0, which matches no known vendor.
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
    // Climbs from the interface towards the device: for a USB adapter the link may resolve to
    // .../1-2/1-2:1.0/ttyUSB0, and idVendor is found two folders up, in 1-2. A port without a
    // device link gives an empty path and skips the loop; the depth limit bounds the climb for
    // ports on no USB bus. Without a match the outputs keep the caller's values.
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

// Relative paths and repeats are dropped, the first mention keeping its place:
// "/dev/pts/3:pts/4:/dev/pts/3" gives just "/dev/pts/3".
QStringList SerialPortCatalogue::extraPortPaths() {
    QStringList paths;
    const QString list = qEnvironmentVariable(kEnvironmentVariable);
    for (const QString &path : list.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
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
        // A system port that is also named in the variable is listed once, as an extra port: its
        // name is then the full path, which is what find() expects for it.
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
    // Listing the system's ports asks udev and sysfs about every port: far too slow to do for
    // each of many extra paths.
    if (extraPortPaths().contains(name)) {
        if (!QFileInfo::exists(name)) {
            return std::nullopt;
        }
        return Port{name, name, QString::fromLatin1(kCh340Description)};
    }
    const QList<Port> all = ports();
    for (const Port &port : all) {
        if (port.name == name) {
            return port;
        }
    }
    return std::nullopt;
}

namespace {
// The major numbers and minor ranges of the terminal drivers the kernel has; empty when the
// list cannot be read.
struct TerminalRange {
    unsigned major, firstMinor, lastMinor;
};
// A line such as "serial /dev/ttyS 4 64-95 serial" gives major 4 with minors 64 to 95; a single
// minor such as "0" gives a range of one. Lines with too few fields or with numbers that do not
// parse are passed over. The file is read whole because files in /proc report a size of 0, which
// makes end-of-file checks unreliable.
QList<TerminalRange> terminalRanges() {
    QList<TerminalRange> ranges;
    QFile drivers(kProcTtyDrivers);
    if (!drivers.open(QIODevice::ReadOnly)) {
        return ranges;
    }
    // name, default node, major, minor or first-last minors, type
    for (const QByteArray &line : drivers.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 4) {
            continue;
        }
        bool okMajor = false, okFirst = false, okLast = false;
        const unsigned major = fields.at(2).toUInt(&okMajor);
        const QList<QByteArray> minors = fields.at(3).split('-');
        const unsigned first = minors.first().toUInt(&okFirst);
        const unsigned last = minors.size() > 1 ? minors.at(1).toUInt(&okLast) : first;
        if (okMajor && okFirst && (minors.size() == 1 || okLast)) {
            ranges.append({major, first, last});
        }
    }
    return ranges;
}
} // namespace

SerialPortCatalogue::PathKind SerialPortCatalogue::pathKind(const QString &path) {
    struct stat info {};
    // stat follows symbolic links, so a link in /dev is judged by the device it leads to. Any
    // failure counts as missing, a folder that may not be searched included.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return PathKind::Missing;
    }
    if (!S_ISCHR(info.st_mode)) {
        return PathKind::NotCharacterDevice;
    }
    const QList<TerminalRange> ranges = terminalRanges();
    if (ranges.isEmpty()) {
        return PathKind::Terminal;
    }
    const unsigned major = ::major(info.st_rdev);
    const unsigned minor = ::minor(info.st_rdev);
    // Major and minor must both fit, since drivers can share a major: with the range 4, 64-95,
    // device 4:64 is a terminal by it and 4:3 is not.
    for (const TerminalRange &range : ranges) {
        if (range.major == major && minor >= range.firstMinor && minor <= range.lastMinor) {
            return PathKind::Terminal;
        }
    }
    return PathKind::NotTerminal;
}

// The result is an opaque value to compare for equality. A path that cannot be examined gives an
// empty one, which differs from that of any existing path.
QByteArray SerialPortCatalogue::pathSignature(const QString &path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return QByteArray();
    }
    QByteArray signature;
    QDataStream out(&signature, QIODevice::WriteOnly);
    out << quint64(info.st_dev) << quint64(info.st_ino) << quint32(info.st_mode)
        << quint32(info.st_uid) << quint32(info.st_gid) << quint64(info.st_rdev);
    // A device's change time moves with its owner, permissions and access lists, not with the
    // data it carries; a file's moves with every write, so it is left out there.
    if (S_ISCHR(info.st_mode)) {
        out << qint64(info.st_ctim.tv_sec) << qint64(info.st_ctim.tv_nsec);
    }
    return signature;
}
