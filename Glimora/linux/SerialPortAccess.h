#pragma once

#include <QList>
#include <QString>

// Why the user may not open a serial device and what would let them: the group that owns the
// device is read from the device itself (distributions differ: "dialout", "uucp", ...), and the
// user's membership is told apart from the groups this process was started with, since a new
// membership reaches only the sessions begun after it. A device whose permissions let the user in
// is refused all the same while another program holds it for itself.
class SerialPortAccess {
public:
    enum class Remedy {
        JoinGroup,         // the device's group may read and write it; the user is not in it
        NewLogin,          // the user is in that group, but this session began before
        AskAdministrator,  // no group the user could join opens it (root:root 600, say)
        CloseOtherProgram, // the permissions let the user in; another program holds it for itself
    };

    struct Refusal {
        QString port;  // what the port is known by
        QString user;  // the user the program runs as
        QString owner; // the device's owner, by name (its number without one)
        QString group; // the device's group, by name (its number without one)
        QString mode;  // the device's permission bits in octal, such as "660"
        Remedy remedy = Remedy::AskAdministrator;

        bool operator==(const Refusal &other) const {
            return port == other.port && user == other.user && owner == other.owner &&
                   group == other.group && mode == other.mode && remedy == other.remedy;
        }
    };

    // Looked at when the open was refused; the device is not opened again for it. Whether its
    // permissions let this process in is asked with the ids and powers the open used.
    static Refusal explain(const QString &port, const QString &path);

    // What the user can do about a device of that group and mode whose permissions refuse the
    // user: memberOf are the user's groups as the group database has them now, processGroups
    // those this process runs with.
    static Remedy remedy(unsigned deviceGroup, unsigned mode, const QList<unsigned> &memberOf,
                         const QList<unsigned> &processGroups);

    // The same in one line for the log.
    static QString describe(const Refusal &refusal);
};
