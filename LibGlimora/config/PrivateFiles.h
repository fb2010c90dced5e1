#pragma once

#include "libglimora_export.h"

#include <QString>

// The configuration folder is the user's alone: the logs hold the machine's addresses, home paths
// and the user's contact. Folders are made 0700 and files 0600 by the modes they are created
// with, never by the process's umask, which every program started from here would inherit.
class LIBGLIMORA_EXPORT PrivateFiles {
public:
    // Makes the folder and its missing parents for the user alone; an existing folder loses
    // what the group and others may do. False when it is not a folder afterwards.
    static bool makeFolder(const QString &path);
    // Makes the file empty for the user alone when it is missing, or takes from an existing one
    // what the group and others may do, so that a writer opening it afterwards (one that creates
    // files by the umask) finds it private. False when neither could be done; nothing is logged,
    // since a log file's own writer calls it under its lock.
    static bool prepareFile(const QString &path);
    // Takes from every folder and file below the folder, the folder with them, what the group
    // and others may do; links are left as they are and not followed. The number of entries
    // that could not be changed.
    static int tighten(const QString &folder);
};
