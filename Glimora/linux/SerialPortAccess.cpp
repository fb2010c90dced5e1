#include "SerialPortAccess.h"

#include <QFile>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

namespace {
constexpr unsigned kRootGroup = 0;
constexpr int kNameBufferSize = 16384;
constexpr int kMostGroups = 4096;

struct Account {
    QByteArray name;
    gid_t group = 0; // the primary one
};

std::optional<Account> account(uid_t uid) {
    std::vector<char> buffer(kNameBufferSize);
    struct passwd entry {};
    struct passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return std::nullopt;
    }
    return Account{QByteArray(found->pw_name), found->pw_gid};
}

QString userName(uid_t uid) {
    const std::optional<Account> user = account(uid);
    return user ? QString::fromLocal8Bit(user->name) : QString::number(uid);
}

QString groupName(gid_t gid) {
    std::vector<char> buffer(kNameBufferSize);
    struct group entry {};
    struct group *found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return QString::number(gid);
    }
    return QString::fromLocal8Bit(found->gr_name);
}

// The groups the database gives the user now, the primary one with them.
QList<unsigned> databaseGroups(uid_t uid) {
    QList<unsigned> groups;
    const std::optional<Account> user = account(uid);
    if (!user) {
        return groups;
    }
    std::vector<gid_t> list(kMostGroups);
    int count = int(list.size());
    if (::getgrouplist(user->name.constData(), user->group, list.data(), &count) < 0) {
        count = 0;
    }
    groups.append(user->group);
    for (int i = 0; i < count; ++i) {
        groups.append(list[size_t(i)]);
    }
    return groups;
}

QList<unsigned> processGroups() {
    QList<unsigned> groups{unsigned(::getegid())};
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> list(static_cast<size_t>(count));
        const int got = ::getgroups(count, list.data());
        for (int i = 0; i < got; ++i) {
            groups.append(list[size_t(i)]);
        }
    }
    return groups;
}
} // namespace

SerialPortAccess::Remedy SerialPortAccess::remedy(unsigned deviceGroup, unsigned mode,
                                                  const QList<unsigned> &memberOf,
                                                  const QList<unsigned> &processGroups) {
    const bool groupMayUse = (mode & S_IRGRP) && (mode & S_IWGRP);
    // Telling a user to join the superuser's group would hand out far more than a serial port.
    if (!groupMayUse || deviceGroup == kRootGroup) {
        return Remedy::AskAdministrator;
    }
    // Refused although this process has the group or everyone may: something other than the
    // modes says no.
    const bool everyoneMay = (mode & S_IROTH) && (mode & S_IWOTH);
    if (everyoneMay || processGroups.contains(deviceGroup)) {
        return Remedy::AskAdministrator;
    }
    return memberOf.contains(deviceGroup) ? Remedy::NewLogin : Remedy::JoinGroup;
}

SerialPortAccess::Refusal SerialPortAccess::explain(const QString &port, const QString &path) {
    Refusal refusal;
    refusal.port = port;
    const uid_t uid = ::geteuid();
    refusal.user = userName(uid);
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return refusal;
    }
    refusal.owner = userName(info.st_uid);
    refusal.group = groupName(info.st_gid);
    refusal.mode = QStringLiteral("%1").arg(info.st_mode & 0777, 3, 8, QLatin1Char('0'));
    // Asked of the system rather than worked out from the bits: the effective ids and powers are
    // what the open was judged by, and access lists count too. Let in, the open was refused for
    // another reason: a program holds the terminal for itself (EBUSY; one killed while holding
    // it leaves the hold on the device until it is plugged in again), which the serial port
    // reports as a permission error all the same.
    if (::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), R_OK | W_OK, AT_EACCESS) == 0) {
        refusal.remedy = Remedy::CloseOtherProgram;
        return refusal;
    }
    refusal.remedy = remedy(info.st_gid, info.st_mode & 0777, databaseGroups(uid), processGroups());
    return refusal;
}

QString SerialPortAccess::describe(const Refusal &refusal) {
    const QString device =
        QStringLiteral(" (%1:%2, mode %3)").arg(refusal.owner, refusal.group, refusal.mode);
    switch (refusal.remedy) {
    case Remedy::JoinGroup:
        return QStringLiteral("the user needs read and write access to the device%1: membership "
                              "of the \"%2\" group, then a new login.")
            .arg(device, refusal.group);
    case Remedy::NewLogin:
        return QStringLiteral("the user is in the device's group \"%2\"%1, but this session began "
                              "before: a new login is needed.")
            .arg(device, refusal.group);
    case Remedy::CloseOtherProgram:
        return QStringLiteral("the device's permissions%1 let the user in, but another program "
                              "holds it for itself: close that program, or unplug the device and "
                              "plug it in again.")
            .arg(device);
    case Remedy::AskAdministrator:
        break;
    }
    return QStringLiteral("the user needs read and write access to the device%1, which no group "
                          "the user could join gives: its permissions have to be changed.")
        .arg(device);
}
