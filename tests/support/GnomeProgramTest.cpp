#include "GnomeProgramTest.h"

#include "GlimoraProcess.h"
#include "X11DesktopClient.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

const QString kConfig = QStringLiteral("/config/Glimora");
// How far a channel of the desktop's view may be from the colour painted.
constexpr int kViewRounding = 2;
// How long a dialog below the closed windows may take to show.
constexpr int kBelowShownMs = 10000;

// Where a window painted over the whole screen is looked for: the top's middle and the bottom
// left corner, clear of the program's window and of a dialog in the middle.
QPoint topMiddle(const QImage &screen) {
    return QPoint(screen.width() / 2, 10);
}
QPoint bottomLeft(const QImage &screen) {
    return QPoint(10, screen.height() - 10);
}

// The desktop's own dark blue, where no window is.
bool isBackground(QRgb p) {
    return qBlue(p) > qRed(p) + 25 && qBlue(p) > qGreen(p) + 10;
}

QString colourText(QRgb p) {
    return QStringLiteral("#%1").arg(p & RGB_MASK, 6, 16, QLatin1Char('0'));
}

} // namespace

GnomeProgramTest::GnomeProgramTest(QString artifacts)
    : m_artifacts(std::move(artifacts)) {}

void GnomeProgramTest::SetUpTestSuite() {
    s_desktop = GnomeDesktop::startForSuite(true);
}

void GnomeProgramTest::TearDownTestSuite() {
    s_desktop.reset();
}

void GnomeProgramTest::SetUp() {
    ASSERT_NE(s_desktop, nullptr) << "no GNOME desktop";
    ASSERT_TRUE(m_home.isValid());
    m_env = TestSupport::privateHomeEnvironment(m_home.path());
    useDesktop(s_desktop.get());
}

void GnomeProgramTest::TearDown() {
    if (m_program) {
        GlimoraProcess::end(*m_program);
    }
    const bool painted = std::any_of(m_windows.begin(), m_windows.end(), [](const auto &window) {
        return window->state() != QProcess::NotRunning;
    });
    for (auto &window : m_windows) {
        GlimoraProcess::end(*window);
    }
    // A desktop of the test's own has gone with the test; the suite's serves the next one, which
    // waits for its own painted window by its colour. The view sends only changes and the
    // desktop takes its time to take a window away: a view still showing this test's window of
    // that colour would pass that wait before the next window is there, which then comes up
    // over the share dialog the next start opens.
    if (!painted || m_desktop != s_desktop.get()) {
        return;
    }
    QImage screen;
    if (!TestSupport::waitUntil([&] {
            screen = m_desktop->screen();
            return !screen.isNull() && isBackground(screen.pixel(topMiddle(screen))) &&
                   isBackground(screen.pixel(bottomLeft(screen)));
        })) {
        const QString picture = saveScreen(QStringLiteral("windows-not-gone"), screen);
        ADD_FAILURE() << "the desktop's view still shows the test's windows after they ended: "
                      << (screen.isNull() ? std::string("no picture")
                                          : (colourText(screen.pixel(topMiddle(screen))) + " and " +
                                             colourText(screen.pixel(bottomLeft(screen))) +
                                             " where the background should be (" + picture + ")")
                                                .toStdString());
    }
}

void GnomeProgramTest::useDesktop(GnomeDesktop *desktop) {
    m_desktop = desktop;
    const QProcessEnvironment environment = desktop->environment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
                             "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE"}) {
        m_env.insert(name, environment.value(name));
    }
    m_env.remove("PULSE_SERVER");
}

void GnomeProgramTest::start() {
    m_program = std::make_unique<QProcess>();
    ASSERT_TRUE(GlimoraProcess::start(*m_program, m_env, {"--auto_startup"}));
}

void GnomeProgramTest::stop() {
    EXPECT_TRUE(GlimoraProcess::stop(*m_program));
    m_program.reset();
}

QProcess *GnomeProgramTest::openWindow(const QString &platform, const QString &colour) {
    auto window = std::make_unique<QProcess>();
    QProcessEnvironment env = m_desktop->environment();
    env.insert("QT_QPA_PLATFORM", platform);
    window->setProcessEnvironment(env);
    window->setProcessChannelMode(QProcess::ForwardedChannels);
    window->start(TestSupport::binDir() + "/../tests/colour_window", {colour});
    window->waitForStarted(TestSupport::kWaitMs);
    m_windows.push_back(std::move(window));
    return m_windows.back().get();
}

void GnomeProgramTest::paint(QProcess *window, const QString &colour) {
    window->write((colour + "\n").toLatin1());
    window->waitForBytesWritten(TestSupport::kWaitMs);
}

QByteArray GnomeProgramTest::logged() const {
    QByteArray text;
    const QString folder = m_home.path() + kConfig + "/logs";
    for (const QString &name : QDir(folder).entryList({"*.log"}, QDir::Files)) {
        QFile log(folder + "/" + name);
        if (log.open(QIODevice::ReadOnly)) {
            text += log.readAll();
        }
    }
    return text;
}

::testing::AssertionResult GnomeProgramTest::startAndShare(int monitors) {
    start();
    if (HasFatalFailure()) {
        return ::testing::AssertionFailure() << "the program did not start";
    }
    const QRect dialog = shareDialog().waitForIt();
    if (!dialog.isValid()) {
        // What the desktop showed instead, under this test's own name: the pictures of a dialog
        // are written over by every later test.
        const QString name =
            QStringLiteral("no-dialog-%1")
                .arg(QString::fromLatin1(
                    ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                .replace(QLatin1Char('/'), QLatin1Char('-'));
        const QString picture = saveScreen(name);
        // A window the desktop denies the focus as it comes is stacked below the focused one:
        // with the test's painted windows gone, a dialog that was there shows.
        for (auto &window : m_windows) {
            GlimoraProcess::end(*window);
        }
        const bool below =
            TestSupport::waitUntil([&] { return shareDialog().isShown(); }, kBelowShownMs);
        return ::testing::AssertionFailure()
               << "no share dialog came (the screen then: "
               << (picture.isEmpty() ? std::string("not kept") : picture.toStdString())
               << (below ? "; it was there, below the test's painted windows, which shows once "
                           "they are closed"
                         : "; nor does one show with the test's painted windows closed")
               << "); the log: " << logged().toStdString()
               << "\nthe desktop's logs:" << m_desktop->logTails().toStdString();
    }
    QString why;
    if (!shareDialog().share(dialog, monitors, &why)) {
        return ::testing::AssertionFailure()
               << "the monitors could not be picked: " << why.toStdString();
    }
    return ::testing::AssertionSuccess();
}

// The desktop's view of a window may come through a colour conversion of the compositor's that
// rounds a channel by one (#fe0000 for #ff0000 was seen), so a step or two off counts as the
// colour; the strip's colours are held to the exact bytes elsewhere.
::testing::AssertionResult GnomeProgramTest::waitForScreen(QRgb colour) {
    QImage screen;
    const auto at = [&](const QPoint &point) {
        return screen.pixel(point) & RGB_MASK;
    };
    const auto shows = [&](QRgb seen) {
        return std::abs(qRed(seen) - qRed(colour)) <= kViewRounding &&
               std::abs(qGreen(seen) - qGreen(colour)) <= kViewRounding &&
               std::abs(qBlue(seen) - qBlue(colour)) <= kViewRounding;
    };
    if (TestSupport::waitUntil([&] {
            screen = m_desktop->screen();
            return !screen.isNull() && shows(at(topMiddle(screen))) &&
                   shows(at(bottomLeft(screen)));
        })) {
        return ::testing::AssertionSuccess();
    }
    if (screen.isNull()) {
        return ::testing::AssertionFailure() << "the desktop's view gave no picture";
    }
    saveScreen(QStringLiteral("not-%1").arg(colour & RGB_MASK, 6, 16, QLatin1Char('0')), screen);
    return ::testing::AssertionFailure()
           << "the screen (" << screen.width() << "x" << screen.height() << ") shows "
           << colourText(at(topMiddle(screen))).toStdString() << " at the top and "
           << colourText(at(bottomLeft(screen))).toStdString() << " at the bottom left";
}

QRect GnomeProgramTest::programWindow() const {
    // The desktop's Xwayland admits only the clients with its key.
    const QByteArray own = qgetenv("XAUTHORITY");
    qputenv("XAUTHORITY", m_desktop->value(QStringLiteral("XAUTHORITY")).toLocal8Bit());
    X11DesktopClient desktop(m_desktop->value(QStringLiteral("DISPLAY")));
    qputenv("XAUTHORITY", own);
    return desktop.clientWindow(QStringLiteral("Glimora")).geometry;
}

bool GnomeProgramTest::windowShown(QString *state) const {
    const QByteArray own = qgetenv("XAUTHORITY");
    qputenv("XAUTHORITY", m_desktop->value(QStringLiteral("XAUTHORITY")).toLocal8Bit());
    X11DesktopClient desktop(m_desktop->value(QStringLiteral("DISPLAY")));
    qputenv("XAUTHORITY", own);
    const X11DesktopClient::Window window = desktop.clientWindow(QStringLiteral("Glimora"));
    if (window.id == XCB_WINDOW_NONE) {
        *state = QStringLiteral("the window manager lists no window of the program");
        return false;
    }
    *state = desktop.describe(window.id);
    if (desktop.isMinimised(window.id)) {
        return false;
    }
    const QImage screen = m_desktop->screen();
    const QRect place = window.geometry & screen.rect();
    constexpr int kStep = 8;
    int looked = 0;
    int notWindow = 0;
    for (int y = place.top(); y <= place.bottom(); y += kStep) {
        for (int x = place.left(); x <= place.right(); x += kStep) {
            const QRgb p = screen.pixel(x, y);
            const bool background = isBackground(p);
            const bool red = qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60;
            notWindow += background || red;
            ++looked;
        }
    }
    *state += QStringLiteral("; the view shows the background or red over %1 % of its place")
                  .arg(looked == 0 ? 100 : 100 * notWindow / looked);
    return looked > 0 && notWindow * 2 < looked;
}

::testing::AssertionResult GnomeProgramTest::showWindow(const QString &notShown) {
    QProcess second;
    second.setProcessEnvironment(m_env);
    second.start(TestSupport::binDir() + "/Glimora", QStringList());
    if (!second.waitForFinished(TestSupport::kWaitMs)) {
        return ::testing::AssertionFailure() << "the second start did not end";
    }
    // Seen as the user sees it: a window listed by the window manager, even one mapped for X,
    // may be minimised or drawn nowhere, and a press on it reaches nothing.
    QString state;
    if (!TestSupport::waitUntil([&] { return windowShown(&state); })) {
        saveScreen(notShown);
        return ::testing::AssertionFailure() << "the window did not show: " << state.toStdString();
    }
    return ::testing::AssertionSuccess();
}

QString GnomeProgramTest::saveScreen(const QString &name, const QImage &shown) {
    const QString path = TestSupport::artifactPath(m_artifacts + "-" + name + ".png");
    if (!path.isEmpty()) {
        (shown.isNull() ? m_desktop->screen() : shown).save(path);
    }
    return path;
}

bool GnomeProgramTest::waitForAll(FakeSerialDevice &strip, StripFrame::Rgb colour, QString *last,
                                  int timeoutMs) {
    return TestSupport::waitUntil(
        [&] {
            const auto frames = strip.frames();
            if (frames.isEmpty()) {
                return false;
            }
            const QVector<StripFrame::Rgb> leds = StripFrame::leds(frames.last().bytes);
            *last = StripFrame::describe(leds.mid(0, 4));
            return leds.size() == kLeds &&
                   std::all_of(leds.begin(), leds.end(),
                               [&](const StripFrame::Rgb &c) { return c == colour; });
        },
        timeoutMs);
}

void GnomeScreenSyncTest::SetUp() {
    GnomeProgramTest::SetUp();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(m_device.open(m_home.path() + "/strip"));
    m_env.insert("GLIMORA_SERIAL_PORTS", m_device.portName());
    ASSERT_TRUE(TestSupport::writeStripSettings(m_home.path() + kConfig, "GM5100:51AB", kLeds,
                                                "com.glimora.screenSync.fullScreen", {30, 30}));
}
