/*
 * Writes, recognises and removes the desktop file that starts the program with the session.
 * Writing goes from the program path through quoting and then value escaping; reading undoes these
 * in reverse, with valueOf() and execOf() for the escapes and splitExec() for the quotes. The
 * public checks build on that: enable() refuses when isForeign() says so, and disable() asks
 * isOurs() before it removes anything. Nothing is cached, so each call looks at the file as it is
 * then.
 */
#include "AutostartEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <QtDebug>

namespace {
const QString kAutostartFolder = QStringLiteral("/autostart");
const QString kFileName = QStringLiteral("/Glimora.desktop");
const QString kOption = QStringLiteral("--auto_startup");
const QString kMainGroup = QStringLiteral("[Desktop Entry]");
const QString kExecKey = QStringLiteral("Exec");
const QString kNameKey = QStringLiteral("Name");
// Has to equal the Name that fileContents() writes, or glimoraProgramOf() would no longer
// recognise the entries of other copies.
const QString kEntryName = QStringLiteral("Glimora");
// More than any desktop entry of ours; a larger file is not ours and is not read whole.
constexpr qint64 kMaxEntrySize = 64 * 1024;

// Inside a double-quoted Exec argument these four characters take a backslash.
QString quoteArgument(const QString &argument) {
    // The quotes are added even to a simple path, so one with spaces stays a single argument.
    // /opt/a$b becomes "/opt/a\$b".
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

// The escapes of a string value, applied after the Exec quoting: a backslash doubles, control
// characters get their letter, and a percent sign doubles because it would start a field code.
QString escapeValue(const QString &value) {
    // Each input character is looked at once, so added backslashes are not escaped again. The
    // quoted "/opt/a\$b" becomes "/opt/a\\$b" in the file, and a folder named 50% is written as
    // 50%%.
    QString escaped;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\':
            escaped += QStringLiteral("\\\\");
            break;
        case '\n':
            escaped += QStringLiteral("\\n");
            break;
        case '\t':
            escaped += QStringLiteral("\\t");
            break;
        case '\r':
            escaped += QStringLiteral("\\r");
            break;
        case '%':
            escaped += QStringLiteral("%%");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

QString unescapeValue(const QString &value) {
    QString plain;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            plain += c;
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's':
            plain += QLatin1Char(' ');
            break;
        case 'n':
            plain += QLatin1Char('\n');
            break;
        case 't':
            plain += QLatin1Char('\t');
            break;
        case 'r':
            plain += QLatin1Char('\r');
            break;
        default:
            plain += next; // "\\" and anything unknown
        }
    }
    return plain;
}
} // namespace

AutostartEntry::AutostartEntry(const QString &programPath)
    : m_programPath(programPath.isEmpty() ? QCoreApplication::applicationFilePath() : programPath) {
}

QString AutostartEntry::filePath() {
    // The generic location is used because the session looks there; the application's own config
    // folder would add its name to the path.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           kAutostartFolder + kFileName;
}

QString AutostartEntry::execLine() const {
    // This is the value before escapeValue(), the same form that execOf() returns, which lets
    // isEnabled() compare the two directly.
    return quoteArgument(m_programPath) + QLatin1Char(' ') + kOption;
}

QByteArray AutostartEntry::fileContents() const {
    const QString text = kMainGroup + QStringLiteral("\nType=Application\nName=Glimora\n") +
                         kExecKey + QLatin1Char('=') + escapeValue(execLine()) + QLatin1Char('\n');
    return text.toUtf8();
}

QString AutostartEntry::execOf(const QByteArray &contents) {
    // The percent signs are undone here rather than in unescapeValue(), because doubling them
    // belongs to Exec and not to values such as Name. A single % is left alone.
    return valueOf(contents, kExecKey).replace(QStringLiteral("%%"), QStringLiteral("%"));
}

QString AutostartEntry::valueOf(const QByteArray &contents, const QString &key) {
    bool inMainGroup = false;
    for (const QString &rawLine : QString::fromUtf8(contents).split(QLatin1Char('\n'))) {
        const QString line = rawLine.endsWith(QLatin1Char('\r')) ? rawLine.chopped(1) : rawLine;
        if (line.startsWith(QLatin1Char('['))) {
            // The whole line must match, so any other group header ends the main group, and keys
            // of an action group are not mistaken for the entry's own.
            inMainGroup = line == kMainGroup;
            continue;
        }
        if (!inMainGroup || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        const int equals = line.indexOf(QLatin1Char('='));
        // The key is compared whole, so a translated Name[de] does not pass for Name. Spaces
        // around the equals sign are allowed.
        if (equals < 0 || line.left(equals).trimmed() != key) {
            continue;
        }
        // The first match wins. Trimming comes before unescaping, so a leading space written as \s
        // survives.
        return unescapeValue(line.mid(equals + 1).trimmed());
    }
    return QString();
}

QStringList AutostartEntry::splitExec(const QString &exec) {
    QStringList arguments;
    QString current;
    // Kept apart from current being empty, so that "" still yields an empty argument. A closing
    // quote does not end the argument either: "/opt/a"b gives /opt/ab, and only a space outside
    // quotes or the end of the text finishes it.
    bool inArgument = false;
    bool quoted = false;
    for (int i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
                current += exec.at(++i);
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == QLatin1Char(' ')) {
            if (inArgument) {
                arguments << current;
                current.clear();
                inArgument = false;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (quoted) {
        // No partial list is returned, so the callers find no program in an entry with an unclosed
        // quote and do not take it for ours.
        return {};
    }
    if (inArgument) {
        arguments << current;
    }
    return arguments;
}

QByteArray AutostartEntry::readEntry() {
    // Only a plain file (a link is followed) is read: opening a pipe planted at the path would
    // wait for a writer for ever.
    QFile file(filePath());
    // A folder, a dangling link, an oversized file and an unreadable one all give empty contents,
    // which isOurs() then rejects.
    if (!QFileInfo(file).isFile() || file.size() > kMaxEntrySize ||
        !file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    // The limit holds here as well, in case the file has grown since its size was checked.
    return file.read(kMaxEntrySize);
}

QString AutostartEntry::glimoraProgramOf(const QByteArray &contents) {
    // What every version of the program has written: its name, and its own absolute path with
    // the one option. Another program's entry under this file name has no reason to look so.
    const QStringList arguments = splitExec(execOf(contents));
    // Only the form is checked, not whether the program still exists; isEnabled() does that. An
    // entry whose program has gone therefore still counts as ours and can be replaced or removed.
    if (valueOf(contents, kNameKey) != kEntryName || arguments.size() != 2 ||
        arguments.at(1) != kOption || !QDir::isAbsolutePath(arguments.first())) {
        return QString();
    }
    return arguments.first();
}

bool AutostartEntry::isOurs(const QByteArray &contents) const {
    const QStringList arguments = splitExec(execOf(contents));
    // An entry that names this very program is ours whatever its Name or options. With a different
    // option isEnabled() is false, yet enable() may still overwrite the file.
    return (!arguments.isEmpty() && arguments.first() == m_programPath) ||
           !glimoraProgramOf(contents).isEmpty();
}

bool AutostartEntry::isEnabled() const {
    if (!QFileInfo::exists(filePath())) {
        return false;
    }
    const QByteArray contents = readEntry();
    const QString exec = execOf(contents);
    if (exec == execLine()) {
        return true;
    }
    // Another copy of the program, written as that copy writes it, starts with the session as
    // well; an entry left by a copy that has since gone starts nothing.
    const QString program = glimoraProgramOf(contents);
    const QFileInfo programFile(program);
    // The empty check comes first because AutostartEntry("") would stand for the running program.
    // Rebuilding the line from the program found rejects entries that parse the same but are
    // written differently, for example without quotes.
    return !program.isEmpty() && exec == AutostartEntry(program).execLine() &&
           programFile.isFile() && programFile.isExecutable();
}

bool AutostartEntry::isForeign() const {
    const QFileInfo info(filePath());
    // exists() follows links and is false for a dangling one, so isSymLink() is needed to notice
    // that something occupies the path.
    return (info.exists() || info.isSymLink()) && !isOurs(readEntry());
}

bool AutostartEntry::enable() const {
    const QString path = filePath();
    if (isForeign()) {
        qWarning() << "[AutostartEntry]: Not overwritten, it does not start this program:" << path;
        return false;
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        qWarning() << "[AutostartEntry]: Cannot create the autostart folder of" << path;
        return false;
    }
    QSaveFile file(path);
    // The data goes to a temporary file that replaces the entry only in commit(). On an earlier
    // failure the QSaveFile is destroyed uncommitted and the old entry stays.
    if (!file.open(QIODevice::WriteOnly) || file.write(fileContents()) < 0 || !file.commit()) {
        qWarning() << "[AutostartEntry]: Cannot write" << path << file.errorString();
        return false;
    }
    return true;
}

bool AutostartEntry::disable() const {
    const QString path = filePath();
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        // Nothing at the path already is the wanted state, so disabling twice succeeds.
        return true;
    }
    if (!isOurs(readEntry())) {
        qInfo() << "[AutostartEntry]: Left alone, it starts another program:" << path;
        return false;
    }
    // If the path is a link to an entry of ours, the link goes and its target stays.
    if (!QFile::remove(path)) {
        qWarning() << "[AutostartEntry]: Cannot remove" << path;
        return false;
    }
    return true;
}
