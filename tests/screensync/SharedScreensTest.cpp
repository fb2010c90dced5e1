#include "DeskDuplManager.h"
#include "RandrScreen.h"
#include "ScreenCastPortal.h"
#include "ScreenSyncSOptWidget.h"
#include "TestSupport.h"
#include "XServerProcess.h"
#include "XcbDisplay.h"

#include <QApplication>
#include <QComboBox>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

#include <functional>
#include <sys/socket.h>
#include <unistd.h>

// The portal's forms: a pair of numbers "(ii)" and a stream "(ua{sv})".
struct PortalPair {
    int first = 0;
    int second = 0;
};
Q_DECLARE_METATYPE(PortalPair)

struct PortalStream {
    uint node = 0;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(PortalStream)
Q_DECLARE_METATYPE(QList<PortalStream>)

QDBusArgument &operator<<(QDBusArgument &argument, const PortalPair &pair) {
    argument.beginStructure();
    argument << pair.first << pair.second;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalPair &pair) {
    argument.beginStructure();
    argument >> pair.first >> pair.second;
    argument.endStructure();
    return argument;
}
QDBusArgument &operator<<(QDBusArgument &argument, const PortalStream &stream) {
    argument.beginStructure();
    argument << stream.node << stream.properties;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalStream &stream) {
    argument.beginStructure();
    argument >> stream.node >> stream.properties;
    argument.endStructure();
    return argument;
}

namespace {

const char *const kService = "org.freedesktop.portal.Desktop";
const char *const kObjectPath = "/org/freedesktop/portal/desktop";
const QRect kLeft(0, 0, 960, 540);
const QRect kRight(960, 0, 960, 540);

const char *const kBusConfig =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
    "<busconfig>\n"
    "  <type>session</type>\n"
    "  <listen>unix:path=%1</listen>\n"
    "  <auth>EXTERNAL</auth>\n"
    "  <policy context=\"default\">\n"
    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
    "    <allow eavesdrop=\"true\"/>\n"
    "    <allow own=\"*\"/>\n"
    "  </policy>\n"
    "</busconfig>\n";

// The screen-cast portal as a desktop answers it, the user's choice in its dialog made by the
// test: every request granted at once with a stream for each monitor of `shared`.
class FakeScreenCast : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.ScreenCast")
    Q_PROPERTY(uint AvailableCursorModes READ cursorModes)
    Q_PROPERTY(uint version READ version)
public:
    explicit FakeScreenCast(const QDBusConnection &bus)
        : m_bus(bus) {}

    uint cursorModes() const { return 2; }
    uint version() const { return 4; }

    QList<QRect> shared = {kLeft};
    int sessions = 0;
    // What each SelectSources and Start brought: the restore token (empty: the dialog shows) and
    // the dialog's parent window.
    QStringList restoreTokens;
    QStringList parentWindows;

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap &options, const QDBusMessage &message) {
        ++sessions;
        QVariantMap results;
        results.insert(QStringLiteral("session_handle"),
                       QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                           .arg(senderPart(message),
                                options.value(QStringLiteral("session_handle_token")).toString()));
        return respond(message, options, results);
    }
    QDBusObjectPath SelectSources(const QDBusObjectPath &, const QVariantMap &options,
                                  const QDBusMessage &message) {
        restoreTokens.append(options.value(QStringLiteral("restore_token")).toString());
        return respond(message, options, {});
    }
    QDBusObjectPath Start(const QDBusObjectPath &, const QString &parent,
                          const QVariantMap &options, const QDBusMessage &message) {
        parentWindows.append(parent);
        QList<PortalStream> streams;
        for (const QRect &monitor : qAsConst(shared)) {
            PortalStream stream;
            stream.node = 40u + uint(streams.size());
            stream.properties.insert(QStringLiteral("position"),
                                     QVariant::fromValue(PortalPair{monitor.x(), monitor.y()}));
            stream.properties.insert(
                QStringLiteral("size"),
                QVariant::fromValue(PortalPair{monitor.width(), monitor.height()}));
            streams.append(stream);
        }
        QVariantMap results;
        results.insert(QStringLiteral("streams"), QVariant::fromValue(streams));
        results.insert(QStringLiteral("restore_token"), QStringLiteral("token%1").arg(sessions));
        return respond(message, options, results);
    }
    QDBusUnixFileDescriptor OpenPipeWireRemote(const QDBusObjectPath &, const QVariantMap &,
                                               const QDBusMessage &message) {
        // One end of a socket pair stands in for PipeWire's socket.
        int ends[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            return {};
        }
        const QDBusUnixFileDescriptor fd(ends[0]);
        ::close(ends[0]);
        ::close(ends[1]);
        Q_UNUSED(message)
        return fd;
    }

private:
    static QString senderPart(const QDBusMessage &message) {
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        return sender;
    }
    // The answer comes as the request object's signal, after the call's reply.
    QDBusObjectPath respond(const QDBusMessage &message, const QVariantMap &options,
                            const QVariantMap &results) {
        const QString path =
            QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                .arg(senderPart(message), options.value(QStringLiteral("handle_token")).toString());
        QTimer::singleShot(0, this, [this, path, results] {
            QDBusMessage response = QDBusMessage::createSignal(
                path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
            response << 0u << results;
            m_bus.send(response);
        });
        return QDBusObjectPath(path);
    }

    QDBusConnection m_bus;
};

// A Wayland desktop of two monitors side by side, "Left" and "Right", whose screen-cast portal
// (the test's own, on a bus of its own) shares what the test says the user chose. The program's
// capture manager is made on it once for the process, in the portal's hands; the user shared
// the left monitor only.
class PortalDesk : public ::testing::Environment {
public:
    void SetUp() override {
        qDBusRegisterMetaType<PortalPair>();
        qDBusRegisterMetaType<PortalStream>();
        qDBusRegisterMetaType<QList<PortalStream>>();
        folder = new QTemporaryDir;
        const QString socket = folder->path() + QStringLiteral("/bus");
        QFile config(folder->path() + QStringLiteral("/bus.conf"));
        if (!config.open(QIODevice::WriteOnly) ||
            config.write(QString::fromLatin1(kBusConfig).arg(socket).toUtf8()) < 0) {
            return;
        }
        config.close();
        daemon = new QProcess;
        daemon->start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") + config.fileName(),
                       QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                       QStringLiteral("--print-address=1")});
        if (!daemon->waitForStarted(TestSupport::kWaitMs) ||
            !TestSupport::waitUntil([] { return daemon->canReadLine(); })) {
            return;
        }
        const QString address = QStringLiteral("unix:path=") + socket;
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toLocal8Bit());
        const QDBusConnection portalBus =
            QDBusConnection::connectToBus(address, QStringLiteral("fake-portal"));
        portal = new FakeScreenCast(portalBus);
        QDBusConnection(portalBus).registerObject(QLatin1String(kObjectPath), portal,
                                                  QDBusConnection::ExportAllSlots |
                                                      QDBusConnection::ExportAllProperties);
        if (!QDBusConnection(portalBus).registerService(QLatin1String(kService))) {
            return;
        }

        server = new XServerProcess;
        screen = new RandrScreen;
        if (!server->start(QStringLiteral("Xvfb"),
                           {QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("1920x540x24"), QStringLiteral("+extension"),
                            QStringLiteral("RANDR"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp"), QStringLiteral("-noreset")}) ||
            !screen->open(server->display()) ||
            !screen->setMonitors({{QStringLiteral("Left"), kLeft, true},
                                  {QStringLiteral("Right"), kRight, false}})) {
            return;
        }
        qApp->setProperty(DeskDuplManager::kWaylandSessionProperty, true);
        const QByteArray desktop = qgetenv("DISPLAY");
        qputenv("DISPLAY", server->display().toLocal8Bit());
        DeskDuplManager::instance();
        qputenv("DISPLAY", desktop);
        ready = true;
    }
    void TearDown() override {
        delete screen;
        delete server;
        delete portal;
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
        if (daemon != nullptr) {
            daemon->terminate();
            daemon->waitForFinished(TestSupport::kWaitMs);
        }
        delete daemon;
        delete folder;
    }

    static inline QTemporaryDir *folder = nullptr;
    static inline QProcess *daemon = nullptr;
    static inline FakeScreenCast *portal = nullptr;
    static inline XServerProcess *server = nullptr;
    static inline RandrScreen *screen = nullptr;
    static inline bool ready = false;
};

[[maybe_unused]] ::testing::Environment *const gDesk =
    ::testing::AddGlobalTestEnvironment(new PortalDesk);

int idOf(const char *name) {
    return XcbDisplay::monitorIdForName(QString::fromLatin1(name));
}

QStringList entries(const QComboBox *combo) {
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) {
        texts << combo->itemText(i);
    }
    return texts;
}

// The screen-sync panel on a Wayland desktop: the monitors the desktop shares are the ones to
// choose, the others are listed as not shared, and both the button and such an entry open the
// desktop's dialog.
class SharedScreens : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(PortalDesk::ready) << "no desktop with a portal of the test's own";
        // Each case starts from the user's first choice: the left monitor alone.
        FakeScreenCast *fake = PortalDesk::portal;
        if (fake->shared != QList<QRect>{kLeft}) {
            fake->shared = {kLeft};
            ScreenCastPortal::instance()->askAgain();
        }
        ASSERT_TRUE(listed({idOf("Left")}, {QStringLiteral("Right")}))
            << entries(combo).join(QStringLiteral(" | ")).toStdString();
    }

    // Waits until the panel lists these monitors to choose and these as not shared, in order.
    bool listed(const QVector<qintptr> &ids, const QStringList &unshared) {
        return TestSupport::waitUntil([&] {
            if (ScreenCastPortal::instance()->state() != ScreenCastPortal::State::Granted ||
                panel->sourceIds() != ids || combo->count() != ids.size() + unshared.size()) {
                return false;
            }
            for (int i = 0; i < unshared.size(); ++i) {
                if (!combo->itemText(ids.size() + i)
                         .startsWith(unshared.at(i) + QLatin1Char(' '))) {
                    return false;
                }
            }
            return true;
        });
    }

    ScreenSyncSOptWidget *panel = ScreenSyncSOptWidget::instance();
    QComboBox *combo = panel->findChild<QComboBox *>(QStringLiteral("comboBox"));
    QPushButton *button = panel->findChild<QPushButton *>(QStringLiteral("shareScreensButton"));
};

// The panel shows with one shared monitor, without the advanced options: the way to share the
// other one is there, in both languages, and the unshared monitor is marked as such.
TEST_F(SharedScreens, TheUnsharedMonitorIsMarkedBesideTheWayToShareIt) {
    ASSERT_NE(button, nullptr);
    panel->setVisible(true);
    EXPECT_TRUE(panel->isVisible()) << "the panel has a row to show: the way to share";
    EXPECT_TRUE(button->isVisibleTo(panel));
    EXPECT_TRUE(combo->isVisibleTo(panel));
    const struct {
        const char *language;
        const char *button;
        const char *unshared;
    } languages[] = {
        {"zh", "选择共享的屏幕…", "Right (未共享，选择即可共享)"},
        {"en", "Choose the shared screens…", "Right (not shared: pick it to share it)"},
    };
    for (const auto &language : languages) {
        SCOPED_TRACE(language.language);
        QTranslator translator;
        if (qstrcmp(language.language, "en") == 0) {
            ASSERT_TRUE(translator.load(TestSupport::binDir() +
                                        QStringLiteral("/languages/glimora_en.qm")));
            QCoreApplication::installTranslator(&translator);
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(button->text().toStdString(), language.button);
        ASSERT_EQ(combo->count(), 2);
        EXPECT_EQ(combo->itemText(1).toStdString(), language.unshared);
        QCoreApplication::removeTranslator(&translator);
        QCoreApplication::processEvents();
    }
    panel->setVisible(false);
}

// The button and the unshared monitor's entry each open the desktop's dialog (the stored choice
// is not restored silently); what the user shares there is what the panel lists afterwards.
TEST_F(SharedScreens, TheButtonAndTheUnsharedEntryAskTheDesktopAgain) {
    FakeScreenCast *fake = PortalDesk::portal;
    const struct {
        const char *way;
        std::function<void()> ask;
    } ways[] = {
        {"the button",
         [this] {
             button->click();
         }},
        {"the unshared monitor's entry",
         [this] {
             combo->setCurrentIndex(1);
             Q_EMIT combo->activated(1);
         }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.way);
        fake->shared = {kLeft, kRight};
        const int sessions = fake->sessions;
        way.ask();
        ASSERT_TRUE(listed({idOf("Left"), idOf("Right")}, {}))
            << entries(combo).join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(fake->sessions, sessions + 1);
        EXPECT_EQ(fake->restoreTokens.last().toStdString(), "")
            << "the stored choice, not the dialog";

        // The user shares the left one alone again.
        fake->shared = {kLeft};
        ScreenCastPortal::instance()->askAgain();
        ASSERT_TRUE(listed({idOf("Left")}, {QStringLiteral("Right")}));
    }
}

// Picking the unshared monitor chooses no capturer: nothing is sent to a worker, and the list
// does not stay on an entry the strip does not show.
TEST_F(SharedScreens, PickingTheUnsharedMonitorChoosesNoSource) {
    PortalDesk::portal->shared = {kLeft};
    int chosen = 0;
    const QMetaObject::Connection spy =
        QObject::connect(panel, &ScreenSyncSOptWidget::frameSourcesChanged, [&] { ++chosen; });
    combo->setCurrentIndex(1);
    Q_EMIT combo->activated(1);
    EXPECT_EQ(combo->currentIndex(), 0);
    ASSERT_TRUE(listed({idOf("Left")}, {QStringLiteral("Right")}));
    EXPECT_EQ(chosen, 0);
    QObject::disconnect(spy);
}

// A monitor plugged in while the left one is shared is not shared, and is listed as such at
// once: the shared monitors did not change, the screen did.
TEST_F(SharedScreens, AMonitorPluggedInLaterIsListedAsNotShared) {
    const QRect narrowRight(960, 0, 480, 540);
    const QRect third(1440, 0, 480, 540);
    ASSERT_TRUE(PortalDesk::screen->setMonitors({{QStringLiteral("Left"), kLeft, true},
                                                 {QStringLiteral("Right"), narrowRight, false},
                                                 {QStringLiteral("Third"), third, false}}))
        << PortalDesk::screen->error().toStdString();
    EXPECT_TRUE(listed({idOf("Left")}, {QStringLiteral("Right"), QStringLiteral("Third")}))
        << entries(combo).join(QStringLiteral(" | ")).toStdString();
    // Unplugged again.
    ASSERT_TRUE(PortalDesk::screen->setMonitors(
        {{QStringLiteral("Left"), kLeft, true}, {QStringLiteral("Right"), kRight, false}}));
    EXPECT_TRUE(listed({idOf("Left")}, {QStringLiteral("Right")}))
        << entries(combo).join(QStringLiteral(" | ")).toStdString();
}

// The desktop's dialog is given the window it is for, asked for at each start of a share.
TEST_F(SharedScreens, TheDialogGetsTheParentWindowOfTheMoment) {
    FakeScreenCast *fake = PortalDesk::portal;
    ScreenCastPortal *portal = ScreenCastPortal::instance();
    ASSERT_FALSE(fake->parentWindows.isEmpty());
    EXPECT_EQ(fake->parentWindows.first().toStdString(), "") << "no window was given at the start";
    QString handle = QStringLiteral("x11:4a00003");
    portal->setParentWindow([&handle] { return handle; });
    for (const QString &window : {QStringLiteral("x11:4a00003"), QStringLiteral("x11:1c0000b")}) {
        handle = window;
        const int starts = fake->parentWindows.size();
        portal->askAgain();
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            return fake->parentWindows.size() > starts &&
                   portal->state() == ScreenCastPortal::State::Granted;
        }));
        EXPECT_EQ(fake->parentWindows.last().toStdString(), window.toStdString());
    }
    portal->setParentWindow({});
}

} // namespace

#include "SharedScreensTest.moc"
