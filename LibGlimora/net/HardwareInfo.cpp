#include "HardwareInfo.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QList>
#include <QNetworkInterface>
#include <QPair>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QSysInfo>

#include <algorithm>
#include <climits>
#include <vector>

#include <mntent.h>
#include <sys/statvfs.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {
const QString kCpuInfoPath = QStringLiteral("/proc/cpuinfo");
const QString kMemInfoPath = QStringLiteral("/proc/meminfo");
const QString kDrmPath = QStringLiteral("/sys/class/drm");
const QString kMountTablePath = QStringLiteral("/proc/self/mounts");
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
constexpr double kKiBPerGiB = 1024.0 * 1024.0;
const QString kDiskSeparator = QStringLiteral("       ");
const QString kScreenSeparator = QStringLiteral("\u3001 ");
constexpr int kHardwareAddressHexDigits = 12;

QString readTextFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

// The "<key>: <value>" line of a /proc file, the value trimmed; empty when absent.
QString procValue(const QString &text, const QString &key) {
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0 && line.left(colon).trimmed() == key) {
            return line.mid(colon + 1).trimmed();
        }
    }
    return QString();
}

// A /proc/meminfo amount ("16314940 kB") in kibibytes; -1 when absent.
double meminfoKiB(const QString &text, const QString &key) {
    const QString value = procValue(text, key);
    bool ok = false;
    const double amount = value.section(QLatin1Char(' '), 0, 0).toDouble(&ok);
    return ok ? amount : -1.0;
}

// Where the system keeps its own special mounts (terminals, kernel tables, run-time state),
// some of them of real devices bound there: none is a disk of the user's.
bool isSystemMountPoint(const QString &path) {
    for (const char *system : {"/dev", "/proc", "/sys", "/var/run", "/var/lock"}) {
        const QLatin1String folder(system);
        if (path == folder || path.startsWith(folder + QLatin1Char('/'))) {
            return true;
        }
    }
    return false;
}

QString gibibytes(double bytes) {
    return QString::number(bytes / kGiB, 'f', 1) + QLatin1Char('G');
}

QString firstLine(const QString &path) {
    return readTextFile(path).section(QLatin1Char('\n'), 0, 0).trimmed();
}
} // namespace

QString HardwareInfo::cpuTypeFrom(const QString &cpuinfo) {
    return procValue(cpuinfo, QStringLiteral("model name"));
}

QString HardwareInfo::cpuType() {
    return cpuTypeFrom(readTextFile(kCpuInfoPath));
}

void HardwareInfo::getcpuid(unsigned int *regs, unsigned int leaf) {
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
#if defined(__x86_64__) || defined(__i386__)
    // gcc's header returns the highest leaf unsigned, clang's as int.
    if (leaf <= static_cast<unsigned int>(__get_cpuid_max(leaf & 0x80000000u, nullptr))) {
        __cpuid_count(leaf, 0, regs[0], regs[1], regs[2], regs[3]);
    }
#else
    Q_UNUSED(leaf);
#endif
}

QString HardwareInfo::get_cpuId() {
    unsigned int regs[4];
    getcpuid(regs, 1);
    // Neither register is padded: the id has no fixed length.
    return QString::number(regs[3], 16).toUpper() + QString::number(regs[0], 16).toUpper();
}

QString HardwareInfo::dCardFrom(const QString &drmFolder) {
    // One line per graphics card ("card0", not its connectors "card0-HDMI-A-1"): its kernel
    // driver and PCI vendor and device ids, the names the system itself has for it.
    const QDir drm(drmFolder);
    const QRegularExpression cardName(QStringLiteral("^card\\d+$"));
    QStringList cards = drm.entryList(QDir::Dirs | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    QString text;
    for (const QString &card : cards) {
        if (!cardName.match(card).hasMatch()) {
            continue;
        }
        const QString device = drm.filePath(card) + QStringLiteral("/device");
        const QString driver = QFileInfo(device + QStringLiteral("/driver")).symLinkTarget();
        const QString vendor =
            firstLine(device + QStringLiteral("/vendor")).remove(QStringLiteral("0x"));
        const QString product =
            firstLine(device + QStringLiteral("/device")).remove(QStringLiteral("0x"));
        QString description = QFileInfo(driver).fileName();
        if (!vendor.isEmpty() || !product.isEmpty()) {
            description += QStringLiteral(" (%1:%2)").arg(vendor, product);
        }
        description = description.trimmed();
        if (description.isEmpty()) {
            continue;
        }
        text += text.isEmpty() ? description : QLatin1Char('\n') + description;
    }
    return text.trimmed();
}

QString HardwareInfo::dCard() {
    return dCardFrom(kDrmPath);
}

QString HardwareInfo::memoryFrom(const QString &meminfo) {
    const double available = meminfoKiB(meminfo, QStringLiteral("MemAvailable"));
    const double total = meminfoKiB(meminfo, QStringLiteral("MemTotal"));
    if (available < 0 || total < 0) {
        return QString();
    }
    return QStringLiteral("可用 %1 GB / 共 %2 GB")
        .arg(QString::asprintf("%.2f", available / kKiBPerGiB),
             QString::asprintf("%.2f", total / kKiBPerGiB));
}

QString HardwareInfo::memory() {
    return memoryFrom(readTextFile(kMemInfoPath));
}

QString HardwareInfo::diskFrom(const QString &mountTable) {
    // Only block devices are asked for their sizes, and the table is read here rather than
    // through QStorageInfo::mountedVolumes(), which statfs()es every mount: a FUSE daemon that
    // stopped answering (a stalled document portal at log-in) or a dead network share would
    // hold the caller, the main thread at start, until it came back. Pseudo and memory file
    // systems say nothing about the machine either, and a device mounted at several places
    // counts once.
    FILE *table = setmntent(QFile::encodeName(mountTable).constData(), "re");
    if (table == nullptr) {
        return QString();
    }
    // Room for a mount point of the longest path with every byte escaped (\040 for a space).
    std::vector<char> line(4 * PATH_MAX + 1024);
    struct mntent entry {};
    QString text;
    QSet<QByteArray> seen;
    while (getmntent_r(table, &entry, line.data(), static_cast<int>(line.size())) != nullptr) {
        const QByteArray device(entry.mnt_fsname);
        const QString mountPoint = QFile::decodeName(entry.mnt_dir);
        if (!device.startsWith("/dev/") || seen.contains(device) ||
            isSystemMountPoint(mountPoint)) {
            continue;
        }
        struct statvfs sizes {};
        if (statvfs(entry.mnt_dir, &sizes) != 0 || sizes.f_blocks == 0) {
            continue;
        }
        seen.insert(device);
        const double blockBytes = static_cast<double>(sizes.f_frsize);
        text += QStringLiteral("%1 %2/%3")
                    .arg(mountPoint, gibibytes(static_cast<double>(sizes.f_bfree) * blockBytes),
                         gibibytes(static_cast<double>(sizes.f_blocks) * blockBytes)) +
                kDiskSeparator;
    }
    endmntent(table);
    return text;
}

QString HardwareInfo::disk() {
    return diskFrom(kMountTablePath);
}

QString HardwareInfo::osVersion() {
    return QStringLiteral("%1 %2 %3bits")
        .arg(QSysInfo::productType(), QSysInfo::productVersion())
        .arg(QSysInfo::WordSize);
}

QString HardwareInfo::screen() {
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) == nullptr) {
        return QString();
    }
    QList<QPair<QSize, int>> sizes;
    for (const QScreen *screen : QGuiApplication::screens()) {
        const QSize size = screen->geometry().size();
        auto it = std::find_if(sizes.begin(), sizes.end(),
                               [&](const QPair<QSize, int> &entry) { return entry.first == size; });
        if (it != sizes.end()) {
            ++it->second;
        } else {
            sizes.append({size, 1});
        }
    }
    QStringList entries;
    for (const auto &entry : sizes) {
        entries << QStringLiteral("(%1 X %2) X %3")
                       .arg(entry.first.width())
                       .arg(entry.first.height())
                       .arg(entry.second);
    }
    return entries.join(kScreenSeparator);
}

bool HardwareInfo::isRealHardwareAddress(const QString &addressWithoutColons) {
    // Tunnels and some virtual links report no address, an all-zero one or one of another
    // length: none of them names the machine.
    static const QRegularExpression hex(
        QStringLiteral("^[0-9A-Fa-f]{%1}$").arg(kHardwareAddressHexDigits));
    return hex.match(addressWithoutColons).hasMatch() &&
           addressWithoutColons.count(QLatin1Char('0')) != kHardwareAddressHexDigits;
}

QString HardwareInfo::getMacStr(QString which) {
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    qDebug() << "QNetworkInterface::allInterfaces() count:" << interfaces.size();
    QString result;
    for (const QNetworkInterface &interface : interfaces) {
        if (interface.flags().testFlag(QNetworkInterface::IsLoopBack)) {
            continue;
        }
        const QString address = interface.hardwareAddress().remove(QLatin1Char(':')).toUpper();
        if (!isRealHardwareAddress(address)) {
            continue;
        }
        result = address;
        if (which == QLatin1String("0") || address.compare(which, Qt::CaseInsensitive) == 0) {
            break;
        }
    }
    if (result.isEmpty()) {
        qWarning() << "******Local hardware address acquisition failed!";
    }
    qDebug() << "HardwareInfo::getMacStr:" << result;
    return result;
}
