#include "AutostartEntry.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The session's configuration folder is a temporary one while the test runs.
class Autostart : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_config.isValid());
        m_previous = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", m_config.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("XDG_CONFIG_HOME", m_previous); }

    static void writeEntry(const QByteArray &contents) {
        QDir().mkpath(QFileInfo(AutostartEntry::filePath()).absolutePath());
        QFile file(AutostartEntry::filePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    static QByteArray readEntry() {
        QFile file(AutostartEntry::filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_config;
    QByteArray m_previous;
};

TEST_F(Autostart, TheEntryLiesInTheSessionsAutostartFolder) {
    EXPECT_EQ(AutostartEntry::filePath(), m_config.path() + "/autostart/Glimora.desktop");
}

TEST_F(Autostart, EnablingWritesADesktopEntryThatStartsThisProgramAutomatically) {
    const AutostartEntry entry("/opt/glimora/Glimora");
    EXPECT_FALSE(entry.isEnabled());
    ASSERT_TRUE(entry.enable());
    EXPECT_EQ(readEntry(), "[Desktop Entry]\nType=Application\nName=Glimora\n"
                           "Exec=\"/opt/glimora/Glimora\" --auto_startup\n");
    EXPECT_TRUE(entry.isEnabled());
    // Nothing is left beside it from the atomic write.
    EXPECT_EQ(QDir(m_config.path() + "/autostart").entryList(QDir::Files | QDir::Hidden),
              QStringList{"Glimora.desktop"});

    const QString validator = QStandardPaths::findExecutable("desktop-file-validate");
    if (!validator.isEmpty()) {
        QProcess validate;
        validate.start(validator, {AutostartEntry::filePath()});
        ASSERT_TRUE(validate.waitForFinished(TestSupport::kWaitMs));
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
        EXPECT_TRUE(validate.readAllStandardOutput().trimmed().isEmpty());
    }

    ASSERT_TRUE(entry.disable());
    EXPECT_FALSE(QFileInfo::exists(AutostartEntry::filePath()));
    EXPECT_FALSE(entry.isEnabled());
    // Nothing there: nothing to do.
    EXPECT_TRUE(entry.disable());
}

TEST_F(Autostart, OnlyAnEntryThatStartsThisProgramIsOursToRemoveOrOverwrite) {
    const AutostartEntry entry("/opt/glimora/Glimora");
    struct Case {
        const char *name;
        QByteArray contents;
        bool enabled;
        bool ours; // removed by disable(), replaced by enable()
    };
    const Case cases[] = {
        {"another program",
         "[Desktop Entry]\nType=Application\nExec=/usr/bin/other --auto_startup\n", false, false},
        {"no Exec line", "[Desktop Entry]\nType=Application\nName=Glimora\n", false, false},
        {"Exec only in another group",
         "[Desktop Action x]\nExec=\"/opt/glimora/Glimora\" --auto_startup\n", false, false},
        {"broken quoting", "[Desktop Entry]\nExec=\"/opt/glimora/Glimora --auto_startup\n", false,
         false},
        {"this program without the option", "[Desktop Entry]\nExec=/opt/glimora/Glimora\n", false,
         true},
        {"this program, other quoting",
         "[Desktop Entry]\nExec=/opt/glimora/Glimora --auto_startup\n", false, true},
        {"this program, other option",
         "[Desktop Entry]\nExec=\"/opt/glimora/Glimora\" --advanced\n", false, true},
        {"ours, with comments and keys around",
         "# made by Glimora\n[Desktop Entry]\nName=Glimora\nExec = \"/opt/glimora/Glimora\" "
         "--auto_startup\r\nHidden=false\n",
         true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeEntry(c.contents);
        EXPECT_EQ(entry.isEnabled(), c.enabled);
        EXPECT_EQ(entry.isForeign(), !c.ours);
        entry.disable();
        EXPECT_EQ(QFileInfo::exists(AutostartEntry::filePath()), !c.ours);
        if (!c.ours) {
            EXPECT_EQ(readEntry(), c.contents);
        }
        // Enabling replaces an entry of this program, whatever its quoting or option, and
        // leaves anything else as it was.
        writeEntry(c.contents);
        EXPECT_EQ(entry.enable(), c.ours);
        EXPECT_EQ(entry.isEnabled(), c.ours);
        if (!c.ours) {
            EXPECT_EQ(readEntry(), c.contents);
        }
        QFile::remove(AutostartEntry::filePath());
    }
}

// An entry written by another copy of the program (another build folder, an installed copy, one
// deleted since) is ours as well: the settings show it on while that copy is there to start, and
// turning it on names the program that runs. An entry only resembling ours stays another's.
TEST_F(Autostart, AnEntryOfAnotherCopyIsOursAndOnWhileThatCopyIsThere) {
    QTemporaryDir copies;
    ASSERT_TRUE(copies.isValid());
    const QString otherCopy = copies.path() + "/other build/bin/Glimora";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(otherCopy).absolutePath()));
    QFile program(otherCopy);
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\n");
    program.close();
    ASSERT_TRUE(program.setPermissions(program.permissions() | QFile::ExeOwner));
    const QString goneCopy = copies.path() + "/deleted build/bin/Glimora";
    const QString notExecutable = copies.path() + "/Glimora.txt";
    QFile plain(notExecutable);
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();

    const AutostartEntry entry("/opt/glimora/Glimora");
    struct Case {
        const char *name;
        QByteArray contents; // null: no entry at all
        bool enabled;
        bool ours;
    };
    const Case cases[] = {
        {"no entry", QByteArray(), false, true},
        {"another copy's entry", AutostartEntry(otherCopy).fileContents(), true, true},
        {"an entry of a copy that has gone", AutostartEntry(goneCopy).fileContents(), false, true},
        {"an entry of ours naming a file that is no program",
         AutostartEntry(notExecutable).fileContents(), false, true},
        {"another program's entry",
         "[Desktop Entry]\nType=Application\nName=Other\nExec=\"/usr/bin/other\" "
         "--auto_startup\n",
         false, false},
        {"named so, starting a program with other arguments",
         "[Desktop Entry]\nName=Glimora\nExec=\"" + otherCopy.toUtf8() + "\" --auto_startup -x\n",
         false, false},
        {"named so, starting a program by a relative path",
         "[Desktop Entry]\nName=Glimora\nExec=Glimora --auto_startup\n", false, false},
        {"starting a copy under another name",
         "[Desktop Entry]\nName=Other\nExec=\"" + otherCopy.toUtf8() + "\" --auto_startup\n", false,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(AutostartEntry::filePath());
        if (!c.contents.isNull()) {
            writeEntry(c.contents);
        }
        EXPECT_EQ(entry.isEnabled(), c.enabled);
        EXPECT_EQ(entry.isForeign(), !c.ours);

        // Turning it on names the program that runs, where the entry is ours to replace.
        EXPECT_EQ(entry.enable(), c.ours);
        EXPECT_EQ(readEntry(), c.ours ? entry.fileContents() : c.contents);
        EXPECT_EQ(entry.isEnabled(), c.ours);

        // Turning it off removes an entry of any copy of the program, and only that.
        if (!c.contents.isNull()) {
            writeEntry(c.contents);
        }
        EXPECT_EQ(entry.disable(), c.ours);
        EXPECT_EQ(QFileInfo::exists(AutostartEntry::filePath()), !c.ours);
        EXPECT_FALSE(entry.isEnabled());
    }
}

// Whatever else stands at the entry's path: enabling neither writes through a link nor
// replaces it, nor waits on a pipe; a link to an entry of this program is ours.
TEST_F(Autostart, LinksAndOtherThingsAtThePathAreOnlyOursWhenTheyStartThisProgram) {
    const AutostartEntry entry("/opt/glimora/Glimora");
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString folder = QFileInfo(AutostartEntry::filePath()).absolutePath();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray ours = "[Desktop Entry]\nExec=/opt/glimora/Glimora\n";
    const QByteArray other = "[Desktop Entry]\nExec=/usr/bin/other\n";
    const QByteArray profile = "export PATH=/usr/bin\n";

    struct Case {
        const char *name;
        QByteArray target; // what the link points at; null: the link points at nothing
        bool ours;
    };
    const Case cases[] = {
        {"link to another program's entry", other, false},
        {"link to a file of the user's", profile, false},
        {"link to nothing", QByteArray(), false},
        {"link to an entry of this program", ours, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = elsewhere.filePath("target");
        QFile::remove(target);
        if (!c.target.isNull()) {
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.target);
        }
        ASSERT_TRUE(QFile::link(target, AutostartEntry::filePath()));

        EXPECT_EQ(entry.isForeign(), !c.ours);
        EXPECT_EQ(entry.enable(), c.ours);
        // The link stays a link; only an entry of ours is rewritten, through it.
        EXPECT_TRUE(QFileInfo(AutostartEntry::filePath()).isSymLink());
        QFile written(target);
        if (c.target.isNull()) {
            EXPECT_FALSE(written.exists());
        } else {
            ASSERT_TRUE(written.open(QIODevice::ReadOnly));
            EXPECT_EQ(written.readAll(), c.ours ? entry.fileContents() : c.target);
        }
        EXPECT_EQ(entry.isEnabled(), c.ours);

        EXPECT_EQ(entry.disable(), c.ours);
        EXPECT_EQ(QFileInfo(AutostartEntry::filePath()).isSymLink(), !c.ours);
        QFile::remove(AutostartEntry::filePath());
    }

    // A folder or a pipe is nobody's entry; reading the pipe would wait for a writer for ever.
    ASSERT_TRUE(QDir().mkdir(AutostartEntry::filePath()));
    EXPECT_TRUE(entry.isForeign());
    EXPECT_FALSE(entry.enable());
    EXPECT_TRUE(QFileInfo(AutostartEntry::filePath()).isDir());
    ASSERT_TRUE(QDir().rmdir(AutostartEntry::filePath()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(AutostartEntry::filePath()).constData(), 0600), 0);
    EXPECT_FALSE(entry.isEnabled());
    EXPECT_FALSE(entry.enable());
    EXPECT_FALSE(entry.disable());
    EXPECT_FALSE(QFileInfo(AutostartEntry::filePath()).isFile());
}

// The Exec quoting of a desktop entry is that of a POSIX shell's double quotes, once the
// value's own escapes are undone: a shell runs it as the desktop session would.
TEST_F(Autostart, AProgramPathWithBlanksQuotesOrEscapesStillStartsTheProgram) {
    const QStringList names = {
        "Glimora",
        "with blanks/Glimora",
        "say \"hi\"/Glimora",
        "back\\slash/Glimora",
        "dollar $HOME/Glimora",
        "tick `id`/Glimora",
        "100% sure/Glimora",
        "it's/Glimora",
    };
    QTemporaryDir programs;
    ASSERT_TRUE(programs.isValid());
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString program = programs.path() + "/" + name;
        QDir().mkpath(QFileInfo(program).absolutePath());
        const QString record = programs.path() + "/started";
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(
            QString("#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '%1'\n").arg(record).toUtf8());
        script.close();
        script.setPermissions(script.permissions() | QFile::ExeOwner);

        const AutostartEntry entry(program);
        ASSERT_TRUE(entry.enable());
        EXPECT_TRUE(entry.isEnabled());
        const QString exec = AutostartEntry::execOf(readEntry());
        EXPECT_EQ(AutostartEntry::splitExec(exec), (QStringList{program, "--auto_startup"}));

        QFile::remove(record);
        QProcess shell;
        shell.start("/bin/sh", {"-c", exec});
        ASSERT_TRUE(shell.waitForFinished(TestSupport::kWaitMs));
        QFile started(record);
        ASSERT_TRUE(started.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(started.readAll()), program + "\n--auto_startup\n");

        ASSERT_TRUE(entry.disable());
    }
}

TEST_F(Autostart, ByDefaultTheEntryNamesThisProcess) {
    const AutostartEntry entry;
    EXPECT_EQ(AutostartEntry::splitExec(entry.execLine()),
              (QStringList{QCoreApplication::applicationFilePath(), "--auto_startup"}));
}

} // namespace
