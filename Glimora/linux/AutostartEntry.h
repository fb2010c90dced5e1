#pragma once

#include <QString>

// Starting the program with the desktop session: the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/Glimora.desktop, whose Exec line starts this program with
// "--auto_startup". A file that names this program counts as ours, and so does one written by
// another copy of the program (another folder, or one that has gone since); a file or a link of
// that name made by anyone else is neither reported as on, nor overwritten, nor removed.
class AutostartEntry {
public:
    // The program and the option the entry starts; the defaults are this process's.
    explicit AutostartEntry(const QString &programPath = QString());

    static QString filePath();
    // The Exec value as the desktop session reads it: the quoted program path and the option.
    QString execLine() const;
    // The whole desktop entry as written.
    QByteArray fileContents() const;

    // True when the file exists and starts exactly this program with the option, or another
    // copy of the program that is still there.
    bool isEnabled() const;
    // True when something stands at the entry's path that is not ours: a file of another
    // program or of none, a link to one, a link to nothing, anything not a file.
    bool isForeign() const;
    // Writes the entry in one step: a reader sees the old file or the new one, never half. A
    // foreign entry is left alone (false): it may start another program, and a link planted at
    // the path would have its target overwritten.
    bool enable() const;
    // Removes the file when it is ours; anything else is left alone. True when no entry of ours
    // is left.
    bool disable() const;

    // The Exec value of a desktop entry's main group, with its escapes undone; empty when none.
    static QString execOf(const QByteArray &contents);
    // The program and arguments of an Exec value, with the quoting undone; empty when the
    // quoting is broken.
    static QStringList splitExec(const QString &exec);

    // The program of an entry written by some copy of this program; empty for any other entry.
    static QString glimoraProgramOf(const QByteArray &contents);

private:
    // The value of a key of the main group, with its escapes undone; empty when none.
    static QString valueOf(const QByteArray &contents, const QString &key);
    // The file at the entry's path when it is a plain file (or a link to one) of a sensible size.
    static QByteArray readEntry();
    bool isOurs(const QByteArray &contents) const;

    QString m_programPath;
};
