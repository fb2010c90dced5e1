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

TEST_F(Autostart, OnlyAnEntryThatStartsThisProgramCountsAsOursAndIsRemoved) {
    const AutostartEntry entry("/opt/glimora/Glimora");
    struct Case {
        const char *name;
        QByteArray contents;
        bool enabled;
        bool removed;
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
        entry.disable();
        EXPECT_EQ(QFileInfo::exists(AutostartEntry::filePath()), !c.removed);
        if (!c.removed) {
            EXPECT_EQ(readEntry(), c.contents);
        }
        // Checking the box overwrites whatever was there with our entry.
        ASSERT_TRUE(entry.enable());
        EXPECT_TRUE(entry.isEnabled());
        QFile::remove(AutostartEntry::filePath());
    }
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
