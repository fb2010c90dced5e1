#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "FakeScreenCastPortal.h"
#include "LogCapture.h"
#include "ScreenCastPortal.h"
#include "TestSupport.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QRect kMonitor(0, 0, 1920, 1080);

FakeScreenCastPortal *gPortal = nullptr;
// Why the portal of the test's own is not there.
QString gError;

ScreenCastPortal::State state() {
    return ScreenCastPortal::instance()->state();
}
std::string stateText() {
    return ScreenCastPortal::stateText(state()).toStdString();
}
bool declined() {
    return ConfigurationManager::instance()
        ->globalValue(QLatin1String(ConfigKeys::screenCastDeclined))
        .toBool();
}

// How the program's portal client tells a share the desktop ended from the user's own stop,
// against a portal of the test's own on a bus of its own. The client is one for the process: each
// case starts from the share the one before left.
class ShareEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gPortal = new FakeScreenCastPortal;
        if (!gPortal->start()) {
            gError = gPortal->error();
            delete gPortal;
            gPortal = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete gPortal;
        gPortal = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(gPortal, nullptr) << "no portal of the test's own: " << gError.toStdString();
    }

    // Shared, through the user's own asking when the share is not there already.
    static void shared() {
        if (state() != ScreenCastPortal::State::Granted) {
            ScreenCastPortal::instance()->askAgain();
        }
        ASSERT_TRUE(TestSupport::waitUntil([] {
            return state() == ScreenCastPortal::State::Granted;
        })) << stateText();
    }
};

// The session ends with nothing else happening on the desktop: the user stopped it. This run's
// share ends (the button shows), nothing shares again by itself, and nothing is remembered, so the
// next start restores.
TEST_F(ShareEnd, TheUsersStopEndsThisRunsShareOnly) {
    ScreenCastPortal *portal = ScreenCastPortal::instance();
    portal->setScreenMonitors({qMakePair(QStringLiteral("XWAYLAND0"), kMonitor)});
    portal->begin();
    ASSERT_NO_FATAL_FAILURE(shared());
    const int sessions = gPortal->sessions;

    LogCapture log;
    gPortal->closeSession();
    ASSERT_TRUE(TestSupport::waitUntil([] { return state() == ScreenCastPortal::State::Ended; }))
        << stateText();
    EXPECT_EQ(gPortal->sessions, sessions) << "shared again by itself";
    EXPECT_FALSE(declined());
    EXPECT_EQ(log.count(QStringLiteral("the user stopped it")), 1)
        << log.lines().join('\n').toStdString();
}

// A share that ends as the monitors change (before or after the portal says so, even after the end
// was taken for the user's stop, as on a busy machine where the X server tells the change seconds
// later) is shared again with the stored choice, as long as every shared monitor is still there.
TEST_F(ShareEnd, AShareEndedWithAMonitorChangeIsSharedAgainWithTheStoredChoice) {
    ScreenCastPortal *portal = ScreenCastPortal::instance();
    ASSERT_NO_FATAL_FAILURE(shared());
    struct Order {
        const char *name;
        bool monitorsFirst;
        // The change waited for until the end is taken for the user's stop.
        ScreenCastPortal::State changeIn;
    };
    int size = 0;
    for (const Order &order :
         {// First, while no change of the desktop is recent.
          Order{"the session ends, taken for the user's stop, then the monitors change", false,
                ScreenCastPortal::State::Ended},
          Order{"the monitors change, then the session ends", true, ScreenCastPortal::State::Idle},
          Order{"the session ends, then the monitors change", false,
                ScreenCastPortal::State::Resuming}}) {
        SCOPED_TRACE(order.name);
        const int sessions = gPortal->sessions;
        const QString token = ConfigurationManager::instance()
                                  ->globalValue(QLatin1String(ConfigKeys::screenCastRestoreToken))
                                  .toString();
        ASSERT_FALSE(token.isEmpty());
        // The monitor changes its size, keeping its place and its name.
        const auto change = [&] {
            portal->setScreenMonitors(
                {qMakePair(QStringLiteral("XWAYLAND0"), kMonitor.adjusted(0, 0, ++size, 0))});
        };
        if (order.monitorsFirst) {
            change();
        }
        gPortal->closeSession();
        if (!order.monitorsFirst) {
            ASSERT_TRUE(TestSupport::waitUntil([&] { return state() == order.changeIn; }))
                << stateText();
            change();
        }
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            return state() == ScreenCastPortal::State::Granted && gPortal->sessions > sessions;
        })) << stateText();
        EXPECT_EQ(gPortal->sessions, sessions + 1);
        EXPECT_EQ(gPortal->restoreTokens.last(), token) << "not the stored choice";
        EXPECT_FALSE(declined());
    }
}

// The portal goes away while sharing (its process ended): the share is tried again after a pause
// while it is away, and shared again with the stored choice once it is back.
TEST_F(ShareEnd, ThePortalGoneIsWaitedForAndTheShareComesBackWithIt) {
    ASSERT_NO_FATAL_FAILURE(shared());
    const int sessions = gPortal->sessions;
    const QString token = ConfigurationManager::instance()
                              ->globalValue(QLatin1String(ConfigKeys::screenCastRestoreToken))
                              .toString();
    LogCapture log;
    ASSERT_TRUE(gPortal->dropName());
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return log.count(QStringLiteral("trying again in")) >= 2;
    })) << log.lines().join('\n').toStdString();
    EXPECT_EQ(state(), ScreenCastPortal::State::Resuming) << stateText();
    EXPECT_EQ(gPortal->sessions, sessions);

    ASSERT_TRUE(gPortal->takeName());
    ASSERT_TRUE(TestSupport::waitUntil([] { return state() == ScreenCastPortal::State::Granted; }))
        << stateText();
    EXPECT_EQ(gPortal->sessions, sessions + 1);
    EXPECT_EQ(gPortal->restoreTokens.last(), token);
    EXPECT_FALSE(declined());
}

// A portal that stalls on the PipeWire connection holds nothing up: the share is told once the
// session has its connection, the program goes on meanwhile, and the capturers find it there
// without a call to the portal. One connection serves every stream of the session.
TEST_F(ShareEnd, AStallingPortalHoldsNothingUpAndConnectionsAreTakenWithoutWaiting) {
    ScreenCastPortal *portal = ScreenCastPortal::instance();
    const int asked = gPortal->remotesAsked;
    const QList<QRect> shares = gPortal->shares;
    gPortal->shares = {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    gPortal->holdRemotes = true;
    portal->askAgain();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return gPortal->remotesAsked > asked; }));
    // The event loop runs on while the portal keeps the call.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return ticks >= 5; }));
    EXPECT_NE(state(), ScreenCastPortal::State::Granted) << "told before its connection came";

    gPortal->answerRemotes();
    ASSERT_TRUE(TestSupport::waitUntil([] { return state() == ScreenCastPortal::State::Granted; }))
        << stateText();
    gPortal->shares = shares;
    EXPECT_EQ(portal->streams().size(), 2);
    EXPECT_TRUE(portal->hasPipeWireRemote());
    EXPECT_EQ(gPortal->remotesAsked, asked + 1) << "one connection for the session";
}

// On a scaled desktop the portal gives places and sizes in its logical coordinates and the X
// screen has its own pixels; a portal may give no places at all. Each shared monitor still finds
// its stream, and a match made other than by the monitor's place is told once per share.
TEST_F(ShareEnd, StreamsOfAScaledDesktopOrWithoutPlacesFindTheirMonitors) {
    ScreenCastPortal *portal = ScreenCastPortal::instance();
    const QString left = QStringLiteral("XWAYLAND0");
    const QString right = QStringLiteral("XWAYLAND1");
    // Side by side at scale 2, the right one primary.
    portal->setScreenMonitors(
        {qMakePair(left, QRect(0, 0, 3840, 2160)), qMakePair(right, QRect(3840, 0, 3840, 2160))},
        right);
    struct Case {
        const char *name;
        QList<QRect> shares;
        bool placesGiven;
        QStringList told; // each said once
        bool leftShared;
    };
    const Case cases[] = {
        {"places at scale 2",
         {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)},
         true,
         {QStringLiteral("at 0,0 1920x1080 shows XWAYLAND0 (by place and size at scale 2)"),
          QStringLiteral("at 1920,0 1920x1080 shows XWAYLAND1 (by place and size at scale 2)")},
         true},
        {"no places, both monitors",
         {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)},
         false,
         {QStringLiteral("without a place, 1920x1080 shows XWAYLAND0 (no places given; in the "
                         "portal's order)"),
          QStringLiteral("without a place, 1920x1080 shows XWAYLAND1 (no places given; in the "
                         "portal's order)")},
         true},
        {"no place, one monitor",
         {QRect(0, 0, 1920, 1080)},
         false,
         {QStringLiteral("without a place, 1920x1080 shows XWAYLAND1 (no place given; the primary "
                         "monitor)")},
         false},
    };
    for (const Case &share : cases) {
        SCOPED_TRACE(share.name);
        gPortal->shares = share.shares;
        gPortal->placesGiven = share.placesGiven;
        const int sessions = gPortal->sessions;
        LogCapture log;
        portal->askAgain();
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            return state() == ScreenCastPortal::State::Granted && gPortal->sessions > sessions;
        })) << stateText();
        const QList<ScreenCastPortal::Stream> streams = portal->streams();
        ASSERT_EQ(streams.size(), share.shares.size());
        // Asked as often as the capture manager and each capturer do.
        for (int asked = 0; asked < 3; ++asked) {
            EXPECT_EQ(portal->streamFor(right).node, streams.last().node);
            EXPECT_EQ(portal->streamFor(left).node, share.leftShared ? streams.first().node : 0u);
        }
        EXPECT_EQ(portal->streamFor(right).rect.size(), share.shares.last().size());
        for (const QString &line : share.told) {
            EXPECT_EQ(log.count(line), 1) << line.toStdString() << "\n"
                                          << log.lines().join('\n').toStdString();
        }
    }
    // The next case, if any, starts from the one monitor shared at its place.
    gPortal->shares = {kMonitor};
    gPortal->placesGiven = true;
    portal->setScreenMonitors({qMakePair(left, kMonitor)});
    const int sessions = gPortal->sessions;
    portal->askAgain();
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        return state() == ScreenCastPortal::State::Granted && gPortal->sessions > sessions;
    })) << stateText();
}

// Only a portal of version 4 or later knows how to keep a choice: an older one, which fails a
// request with options it does not know, is asked without them (the log says once that it will
// ask at every start), whether the user asks or the desktop's end is shared again; a newer one is
// asked to keep the choice until it is revoked.
TEST_F(ShareEnd, OnlyAPortalThatKeepsChoicesIsAskedToKeepOne) {
    ScreenCastPortal *portal = ScreenCastPortal::instance();
    const QString told = QStringLiteral("only version 4 keeps a choice");
    LogCapture log;
    int grown = 0;
    for (const uint version : {3u, 4u}) {
        SCOPED_TRACE(version);
        gPortal->portalVersion = version;
        // The user's asking, then an end by the desktop shared again with the stored choice.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            const int sessions = gPortal->sessions;
            if (round == 0) {
                portal->askAgain();
            } else {
                portal->setScreenMonitors(
                    {qMakePair(QStringLiteral("XWAYLAND0"), kMonitor.adjusted(0, 0, 0, ++grown))});
                gPortal->closeSession();
            }
            ASSERT_TRUE(TestSupport::waitUntil([&] {
                return state() == ScreenCastPortal::State::Granted && gPortal->sessions > sessions;
            })) << stateText();
            const QVariantMap options = gPortal->selectOptions.last();
            if (version < 4) {
                EXPECT_FALSE(options.contains(QStringLiteral("persist_mode")));
                EXPECT_FALSE(options.contains(QStringLiteral("restore_token")));
            } else {
                EXPECT_EQ(options.value(QStringLiteral("persist_mode")).toUInt(), 2u);
                EXPECT_EQ(options.contains(QStringLiteral("restore_token")), round == 1);
            }
        }
    }
    EXPECT_EQ(log.count(QtWarningMsg, told), 1) << log.lines().join('\n').toStdString();
}

} // namespace
