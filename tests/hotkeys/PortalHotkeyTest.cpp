/*
 * Tests hotkeys that the desktop binds through its global shortcuts portal: first the translation
 * of key sequences into the portal's notation, then the whole path in a headless KDE session. That
 * second test starts the desktop, takes over its environment, and runs the program with a fake
 * serial strip while the portal is stopped. Once the portal resumes and the hotkeys are bound, it
 * gives a native Wayland window the focus and triggers each action over D-Bus. Results are read
 * from outside the program: frames sent to the strip, the saved settings and the log. The steps
 * build on each other, so their order matters.
 */
#include "FakeSerialDevice.h"
#include "GlimoraProcess.h"
#include "PortalShortcuts.h"
#include "StoppedBusPeer.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// With this count a frame is 6 + 3 * 30 = 96 bytes long, which uniformValue insists on.
constexpr int kLeds = 30;
// Must agree with the model and the hex bytes given to the fake device below, and with the
// settings file, where the colon becomes an underscore: GM6120_5E0C.json.
const char *const kStripId = "GM6120:5E0C";
const char *const kSingleColourGroup = "com.glimora.singleColor";
// The session name the program gives the desktop: the desktop files the shortcuts under it.
const char *const kComponent = "glimora_hotkeys";
// This and the next two are matched literally against the program's log, down to the double blank
// before the quoted id, so a change of wording there has to be made here too.
const char *const kBoundLine = "[PortalShortcuts]: the desktop binds";
const char *const kExecutedLine = "[GlimoraApp]: The hotkey action has executed:  \"%1\"";
const char *const kGrabsLine = "[HotkeyManager]: The hotkeys are X11 grabs";

TEST(PortalShortcuts, ProposesTheFirstCombinationInThePortalsNotation) {
    const struct {
        const char *sequence;
        const char *trigger;
    } cases[] = {
        {"Ctrl+Alt+Shift+F10", "CTRL+ALT+SHIFT+F10"},
        {"Ctrl+Alt+Shift+Right", "CTRL+ALT+SHIFT+Right"},
        {"Ctrl+Alt+Shift+Down", "CTRL+ALT+SHIFT+Down"},
        // Letters by their XKB name, which is the lower-case one.
        {"Ctrl+K", "CTRL+k"},
        {"Meta+7", "LOGO+7"},
        {"Shift+PgDown", "SHIFT+Next"},
        {"Alt+Space", "ALT+space"},
        {"Ctrl+F1, Ctrl+F2", "CTRL+F1"},
        // No XKB name known: no proposal, the desktop chooses.
        {"Ctrl+Alt+Shift+€", ""},
        {"", ""},
    };
    for (const auto &test : cases) {
        // PortableText keeps the key names independent of the locale, and UTF-8 is needed for the
        // euro sign row.
        EXPECT_EQ(PortalShortcuts::portalTrigger(
                      QKeySequence(QString::fromUtf8(test.sequence), QKeySequence::PortableText))
                      .toStdString(),
                  test.trigger)
            << test.sequence;
    }
}

// A headless KDE Plasma desktop on Wayland (scripts/test-desktop.sh), brought up by the shell
// function that CI uses as well, for as long as the object lives.
class KdeDesktop {
public:
    ~KdeDesktop() {
        if (m_script.state() != QProcess::NotRunning) {
            // The script ends on the end of its input and stops the desktop on its way out.
            m_script.closeWriteChannel();
            if (!m_script.waitForFinished(TestSupport::kWaitMs)) {
                // SIGTERM is trapped as "exit 143", which still runs the EXIT trap, so the desktop
                // is stopped on this path too.
                m_script.terminate();
                m_script.waitForFinished(TestSupport::kWaitMs);
            }
        }
    }

    // Returns true once the desktop is up and its environment has been read; on false, output()
    // holds what the script said.
    bool start(const QString &folder) {
        const QString envFile = folder + "/kde-environment";
        m_script.setProcessChannelMode(QProcess::MergedChannels);
        // In the shell, $1 is the script and $2 the environment file. The traps are set before the
        // desktop starts, so a half-started one is stopped too. The environment goes to a
        // temporary name and is then moved, so the file is complete as soon as it exists. The
        // final read keeps the shell, and with it the desktop, alive until its input closes.
        m_script.start("bash", {"-c",
                                "source \"$1\"; trap kde_desktop_stop EXIT; trap 'exit 143' TERM;"
                                "kde_desktop_start || exit 1;"
                                "env -0 >\"$2.tmp\" && mv \"$2.tmp\" \"$2\"; read -r _ || true",
                                "kde", GLIMORA_SOURCE_DIR "/scripts/test-desktop.sh", envFile});
        const bool up =
            m_script.waitForStarted(TestSupport::kWaitMs) &&
            TestSupport::waitUntil(
                [&] {
                    m_output += m_script.readAll();
                    // Also ends the wait when the script dies early; the check for the file after
                    // the wait then tells success from failure.
                    return QFile::exists(envFile) || m_script.state() == QProcess::NotRunning;
                },
                3 * TestSupport::kWaitMs) &&
            QFile::exists(envFile);
        QFile file(envFile);
        if (!up || !file.open(QIODevice::ReadOnly)) {
            return false;
        }
        // The entries are separated by NUL, as a value may contain line breaks. The empty piece
        // after the last NUL has no '=' and is skipped.
        for (const QByteArray &entry : file.readAll().split('\0')) {
            const int equals = entry.indexOf('=');
            // Splits at the first '=' alone: "DBUS_SESSION_BUS_ADDRESS=unix:path=/x" gives the
            // value "unix:path=/x".
            if (equals > 0) {
                m_environment.insert(QString::fromLocal8Bit(entry.left(equals)),
                                     QString::fromLocal8Bit(entry.mid(equals + 1)));
            }
        }
        return true;
    }

    // An unset variable gives an empty string, which the test relies on for XAUTHORITY.
    QString value(const QString &name) const { return m_environment.value(name); }
    // Adds what has not been read yet to the text gathered during the start, so repeated calls
    // return the full output.
    QString output() { return QString::fromLocal8Bit(m_output += m_script.readAll()); }

private:
    QProcess m_script;
    QByteArray m_output;
    QProcessEnvironment m_environment;
};

// The value every LED of the frame has in each colour; -1 where they differ.
int uniformValue(const QByteArray &frame) {
    // The length is checked first, so a short or empty frame gives -1 before at(6) is reached. The
    // first 6 bytes are not colour values and are left out of the comparison.
    if (frame.size() != 6 + 3 * kLeds ||
        !std::all_of(frame.begin() + 6, frame.end(), [&](char b) { return b == frame.at(6); })) {
        return -1;
    }
    // char may be signed: without the cast a full 0xFF would come out as -1, the value that means
    // the LEDs differ.
    return static_cast<uint8_t>(frame.at(6));
}

bool uniform(const QByteArray &frame, int value) {
    return uniformValue(frame) == value;
}

// On a KDE Plasma Wayland desktop the desktop binds the five hotkeys through its global
// shortcuts portal: each runs its action while a native Wayland window has the keyboard focus,
// where an X11 grab would hear nothing. The desktop took the keys the program proposed.
TEST(PortalHotkeys, TheFiveHotkeysWorkWhileANativeWaylandWindowHasTheFocus) {
    for (const char *program : {"kwin_wayland", "xdg-desktop-portal-kde", "xdg-desktop-portal"}) {
        // The portal programs often lie in a libexec folder outside PATH, so those folders are
        // searched before the test is skipped.
        if (QStandardPaths::findExecutable(program).isEmpty() &&
            QStandardPaths::findExecutable(program,
                                           {"/usr/libexec", "/usr/lib/x86_64-linux-gnu/libexec"})
                .isEmpty()) {
            GTEST_SKIP() << program << " is not installed (scripts/install-deps installs it)";
        }
    }
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Declared after the temporary folder, so the desktop is stopped before the folder is removed.
    KdeDesktop desktop;
    ASSERT_TRUE(desktop.start(home.path())) << desktop.output().toStdString();

    FakeSerialDevice strip(FakeSerialDevice::Script::Right, "GM6120", QByteArray::fromHex("5E0C"));
    ASSERT_TRUE(strip.open(home.path() + "/ttyStrip"));
    const QString config = home.path() + "/config/Glimora";
    // A single colour gives every LED the same value, so the brightness can be read as one number
    // from a frame.
    ASSERT_TRUE(TestSupport::writeStripSettings(config, kStripId, kLeds,
                                                "com.glimora.singleColor.singleColor1"));
    const QString settingsFile = config + "/controllers/GM6120_5E0C.json";
    // Reads the file afresh on each call. A file that is missing or not valid JSON gives an empty
    // string, so callers must not take "different from the old group" alone as a change.
    const auto savedGroup = [&] {
        QFile file(settingsFile);
        return file.open(QIODevice::ReadOnly)
                   ? QJsonDocument::fromJson(file.readAll()).object().value("workMode").toString()
                   : QString();
    };
    // Joins all log files of the run, so counts made on it cover everything since the program
    // started; it is empty while no log exists.
    const auto logged = [&] {
        QString text;
        for (const QString &name : QDir(config + "/logs").entryList({"*.log"}, QDir::Files)) {
            QFile log(config + "/logs/" + name);
            if (log.open(QIODevice::ReadOnly)) {
                text += QString::fromUtf8(log.readAll());
            }
        }
        return text;
    };

    QProcessEnvironment env = TestSupport::privateHomeEnvironment(home.path());
    env.insert("GLIMORA_SERIAL_PORTS", strip.portName());
    for (const char *name :
         {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP"}) {
        env.insert(name, desktop.value(name));
    }
    // An XAUTHORITY inherited from the session the test runs in would belong to another X server,
    // so it is removed when the desktop sets none.
    if (desktop.value("XAUTHORITY").isEmpty()) {
        env.remove("XAUTHORITY");
    } else {
        env.insert("XAUTHORITY", desktop.value("XAUTHORITY"));
    }
    env.insert("XDG_SESSION_TYPE", "wayland");

    // The portal stalls at the program's start, as one slow to start at log-in does: the strip
    // is lit meanwhile, and the desktop binds the hotkeys once the portal answers.
    QDBusConnection bus = QDBusConnection::connectToBus(desktop.value("DBUS_SESSION_BUS_ADDRESS"),
                                                        QStringLiteral("kde-desktop"));
    ASSERT_TRUE(bus.isConnected());
    // Has to happen before the program starts, or the program could reach the portal before it
    // stalls.
    StoppedBusPeer portal(bus, QStringLiteral("org.freedesktop.portal.Desktop"));
    ASSERT_TRUE(portal.isStopped()) << portal.error().toStdString();
    GlimoraProcess program(env);
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        const auto frames = strip.frames();
        return !frames.isEmpty() && uniform(frames.last().bytes, 255);
    })) << "the strip is not lit white while the portal stalls; the log: "
        << logged().toStdString();
    // No binding may be logged yet, which shows that the strip was lit without waiting for the
    // portal. It must be checked before the portal resumes.
    EXPECT_FALSE(logged().contains(kBoundLine)) << logged().toStdString();
    portal.resume();

    ASSERT_TRUE(TestSupport::waitUntil([&] {
        const auto frames = strip.frames();
        // One line is expected for each of the five hotkeys; "at least" because a later rebinding
        // writes another such line.
        return !frames.isEmpty() && uniform(frames.last().bytes, 255) &&
               logged().count(kBoundLine) >= 5;
    })) << "the strip is not lit white, or the desktop bound no hotkeys; the log: "
        << logged().toStdString();
    // The desktop took the keys the program proposed (a fresh desktop: nobody chose others).
    EXPECT_TRUE(logged().contains(QString(kBoundLine) +
                                  " com_glimora_hotkey_turnOffOn to Ctrl+Alt+Shift+F10"))
        << logged().toStdString();
    // Falling back to X11 grabs would also announce hotkeys, but not while a Wayland window has
    // the focus.
    EXPECT_FALSE(logged().contains(kGrabsLine));

    // A native Wayland window opened once the program's own is shown takes the keyboard focus
    // (the program's window, shown later on a loaded machine, would take it back).
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        // The program's window is looked for in the X server's window tree, so it is an X11 client
        // of this desktop. A run of xwininfo that fails is simply repeated by the wait.
        QProcess tree;
        QProcessEnvironment treeEnv = QProcessEnvironment::systemEnvironment();
        treeEnv.insert("DISPLAY", desktop.value("DISPLAY"));
        tree.setProcessEnvironment(treeEnv);
        tree.start("xwininfo", {"-root", "-tree"});
        return tree.waitForFinished(TestSupport::kWaitMs) &&
               tree.readAllStandardOutput().contains("\"Glimora\": (\"Glimora\"");
    })) << "the program's window is not shown";
    QProcess window;
    QProcessEnvironment windowEnv = QProcessEnvironment::systemEnvironment();
    windowEnv.insert("WAYLAND_DISPLAY", desktop.value("WAYLAND_DISPLAY"));
    windowEnv.insert("XDG_RUNTIME_DIR", home.path() + "/runtime");
    // Without DISPLAY the window cannot reach the X server, so the focus it reports is that of a
    // native Wayland window.
    windowEnv.remove("DISPLAY");
    window.setProcessEnvironment(windowEnv);
    // Error messages go to the test's own output, which keeps standard output to the focus lines
    // read below.
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window.start(GLIMORA_WAYLAND_WINDOW, QStringList());
    QByteArray focus;
    const auto nativeWindowFocused = [&] {
        focus += window.readAllStandardOutput();
        // The last line reported decides. "unfocused" also ends in "focused", hence the second
        // condition: after "focused", "unfocused" the result is false. Before any report it is
        // false too.
        return focus.endsWith("focused\n") && !focus.endsWith("unfocused\n");
    };
    ASSERT_TRUE(TestSupport::waitUntil(nativeWindowFocused))
        << "the native window never had the focus: " << focus.toStdString();

    // The shortcut service keeps one object per component; its path, asked for by the session
    // name, is needed for each invokeShortcut call below.
    const QDBusReply<QDBusObjectPath> component =
        bus.call(QDBusMessage::createMethodCall("org.kde.kglobalaccel", "/kglobalaccel",
                                                "org.kde.KGlobalAccel", "getComponent")
                 << QString(kComponent));
    ASSERT_TRUE(component.isValid()) << component.error().message().toStdString();

    // Each hotkey as the desktop's shortcut service runs it on a key press, and what the action
    // changed, seen from outside.
    const struct {
        // The rows depend on their order, as each starts from the state the one before it left:
        // brightness goes from 255 down and back to 255, the effect group goes on one and back,
        // and the strip ends dark. The on/off check after the loop starts from that dark strip.
        const char *id;
        std::function<bool()> done;
        const char *what;
    } presses[] = {
        {"com_glimora_hotkey_decreaseBrightness",
         [&] {
             const auto frames = strip.frames();
             // 255 times 0.9, rounded either way.
             const int value = frames.isEmpty() ? -1 : uniformValue(frames.last().bytes);
             return value == 229 || value == 230;
         },
         "the white strip at brightness 0.9"},
        {"com_glimora_hotkey_increaseBrightness",
         [&] {
             const auto frames = strip.frames();
             return !frames.isEmpty() && uniform(frames.last().bytes, 255);
         },
         "the white strip at full brightness again"},
        {"com_glimora_hotkey_nextEffect",
         [&] { return !savedGroup().isEmpty() && savedGroup() != kSingleColourGroup; },
         "the strip's saved effect group is the next one"},
        {"com_glimora_hotkey_preEffect", [&] { return savedGroup() == kSingleColourGroup; },
         "the strip's saved effect group is the single colour again"},
        {"com_glimora_hotkey_turnOffOn",
         [&] {
             const auto frames = strip.frames();
             return !frames.isEmpty() && uniform(frames.last().bytes, 0);
         },
         "the strip dark"},
    };
    for (const auto &press : presses) {
        SCOPED_TRACE(press.id);
        // Checked before each press, since an action that ran with the focus elsewhere would not
        // show what this test is about.
        ASSERT_TRUE(nativeWindowFocused())
            << "the native window lost the focus: " << focus.toStdString();
        const QDBusMessage reply = bus.call(
            QDBusMessage::createMethodCall("org.kde.kglobalaccel", component.value().path(),
                                           "org.kde.kglobalaccel.Component", "invokeShortcut")
            << QString(press.id));
        // The reply just tells that the service took the call; what the action did is awaited
        // separately below.
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            // Exactly one: an action run twice for one press never meets this and fails the wait.
            // Both the log line and the visible effect are needed.
            return logged().count(QString(kExecutedLine).arg(press.id)) == 1 && press.done();
        })) << "not seen: "
            << press.what << "; the log: " << logged().toStdString();
    }
    EXPECT_TRUE(nativeWindowFocused())
        << "the native window lost the focus: " << focus.toStdString();

    // The user gives the on/off action another key in the desktop's settings: the program
    // follows what the desktop decided, and the action still runs.
    QDBusMessage change = QDBusMessage::createMethodCall(
        "org.kde.kglobalaccel", "/kglobalaccel", "org.kde.KGlobalAccel", "setForeignShortcut");
    // The action is named by its component and id, followed by their display names. The key is a
    // list of integers, modifier and key combined, wrapped in a QVariant so that it is sent as a
    // D-Bus array.
    change << QStringList{kComponent, "com_glimora_hotkey_turnOffOn", kComponent, QString()}
           << QVariant::fromValue(QList<int>{int(Qt::META) | int(Qt::Key_F9)});
    const QDBusMessage changed = bus.call(change);
    ASSERT_EQ(changed.type(), QDBusMessage::ReplyMessage) << changed.errorMessage().toStdString();
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        // The desktop alone made this change, so the line can appear just when the program hears
        // of it and takes it over.
        return logged().contains(QString(kBoundLine) + " com_glimora_hotkey_turnOffOn to Meta+F9");
    })) << "the program did not follow the desktop's new key; the log: "
        << logged().toStdString();
    const QDBusMessage again =
        bus.call(QDBusMessage::createMethodCall("org.kde.kglobalaccel", component.value().path(),
                                                "org.kde.kglobalaccel.Component", "invokeShortcut")
                 << QString("com_glimora_hotkey_turnOffOn"));
    ASSERT_EQ(again.type(), QDBusMessage::ReplyMessage) << again.errorMessage().toStdString();
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        // The strip was dark after the last row of the table, so the same action now has to bring
        // it back to 255.
        const auto frames = strip.frames();
        return !frames.isEmpty() && uniform(frames.last().bytes, 255);
    })) << "the strip is not lit again";

    // The window quits when its standard input ends, so closing the channel is enough and no
    // signal is needed.
    window.closeWriteChannel();
    EXPECT_TRUE(window.waitForFinished(TestSupport::kWaitMs));
    EXPECT_TRUE(program.stop()) << "the program did not end cleanly";
    // Qt keeps a named connection open until it is dropped by that name.
    QDBusConnection::disconnectFromBus(QStringLiteral("kde-desktop"));
}

} // namespace
