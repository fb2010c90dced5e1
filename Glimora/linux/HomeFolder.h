#pragma once

#include <QString>

// Where the user's files go when the environment does not say. Qt takes the home folder from
// HOME alone and falls back to "/" without it, so a start from a service or from cron (neither
// HOME nor XDG_CONFIG_HOME set) put the settings in "/.config": created there as root, unsaved
// as anybody else. The desktop libraries take the home folder from the password database then,
// and so does the program.
namespace HomeFolder {

enum class Origin {
    Environment,      // HOME was set
    PasswordDatabase, // HOME was not set; it is now the user's entry in the password database
    Unknown,          // neither says: Qt's fallback stands
};

// Before anything asks Qt for a folder.
Origin settle();

// One line for the log: where the settings live and, where it matters, how that was found.
QString describe(Origin origin, const QString &settingsFolder);

} // namespace HomeFolder
