/*
 * Settles HOME before Qt looks up folders: a variable that is unset or empty is filled from the
 * password database, by changing the environment of the whole process. The Origin that comes back
 * is what describe() later puts into words for the log.
 */
#include "HomeFolder.h"

#include <QByteArray>
#include <QtGlobal>

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {
const char *const kHomeVariable = "HOME";
// What sysconf may not know; entries are far smaller.
constexpr long kEntryBufferBytes = 16384;

// The entry's strings live in the local buffer, so the folder is copied into the result before the
// buffer goes. A failed lookup or a user without an entry gives an empty array.
QByteArray passwordDatabaseHome() {
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<size_t>(suggested > 0 ? suggested : kEntryBufferBytes));
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr) {
        return QByteArray();
    }
    return QByteArray(found->pw_dir);
}
} // namespace

namespace HomeFolder {

Origin settle() {
    if (!qEnvironmentVariableIsEmpty(kHomeVariable)) {
        return Origin::Environment;
    }
    const QByteArray home = passwordDatabaseHome();
    // Only an absolute folder: a relative one would depend on the folder the program runs in.
    if (!home.startsWith('/')) {
        // An empty lookup result ends here too, with HOME left as it was.
        return Origin::Unknown;
    }
    qputenv(kHomeVariable, home);
    return Origin::PasswordDatabase;
}

QString describe(Origin origin, const QString &settingsFolder) {
    const QString line =
        QStringLiteral("[HomeFolder]: The settings live in %1").arg(settingsFolder);
    switch (origin) {
    case Origin::Environment:
        return line;
    case Origin::PasswordDatabase:
        return line + QStringLiteral(" (HOME is not set; the home folder is the user's entry in "
                                     "the password database)");
    case Origin::Unknown:
        return line + QStringLiteral(" (HOME is not set and the password database names no "
                                     "home folder for this user)");
    }
    // Every enumerator returns above; this serves a value outside the enum.
    return line;
}

} // namespace HomeFolder
