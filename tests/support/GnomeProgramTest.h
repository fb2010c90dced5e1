#pragma once

#include "FakeSerialDevice.h"
#include "GnomeDesktop.h"
#include "ShareDialog.h"
#include "StripFrame.h"
#include "TestSupport.h"

#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// The real program under a private home on a headless GNOME desktop, beside windows of one
// colour the test paints; what each test needs besides (its strips, its settings) is its own.
// Every program and window started is ended with the case.
class GnomeProgramTest : public ::testing::Test {
protected:
    // artifacts: what the pictures the test keeps of the screen start with.
    explicit GnomeProgramTest(QString artifacts = QStringLiteral("wayland"));

    // One desktop for the suite: bringing GNOME up costs seconds.
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    // The suite's desktop and a private home of the case's own; a fixture going on after this
    // checks HasFatalFailure() first.
    void SetUp() override;
    void TearDown() override;

    // The desktop the program and the helpers use from now.
    void useDesktop(GnomeDesktop *desktop);
    virtual void start();
    void stop();

    // A window over the whole screen in one colour: natively on Wayland ("wayland") or through
    // Xwayland ("xcb").
    QProcess *openWindow(const QString &platform, const QString &colour);
    static void paint(QProcess *window, const QString &colour);
    // Until the screen shows that colour at the top and at the bottom left (the windows are up);
    // when it does not, what the desktop's view last showed there, kept as a picture.
    ::testing::AssertionResult waitForScreen(QRgb colour);

    // All the program's logs so far.
    QByteArray logged() const;

    // The desktop's share dialog, answered as the user.
    ShareDialog shareDialog() { return ShareDialog(*m_desktop, m_artifacts); }
    // Starts the program and shares that many monitors in the dialog it brings.
    ::testing::AssertionResult startAndShare(int monitors = 1);

    // Where the program's window is on the desktop (Xwayland's window manager knows); empty
    // while it is not shown.
    QRect programWindow() const;
    // The program's window is up and the desktop's view draws it: most of its place shows
    // neither the desktop's blue background nor a red window of the test's. Otherwise state says
    // what the window manager holds of it and how much of its place the view showed as such.
    bool windowShown(QString *state) const;
    // The user opens the window: a second start shows the running one's. When it does not show,
    // the screen is kept as the picture named.
    ::testing::AssertionResult showWindow(const QString &notShown);

    // The screen now, or the picture given, kept among the test's artifacts: the file's path, or
    // an empty string where the run keeps no artifacts.
    QString saveScreen(const QString &name, const QImage &shown = QImage());

    // The strips of these tests have this many LEDs.
    static constexpr int kLeds = 60;
    // Until the strip's newest frame is all that colour; what it showed last otherwise.
    static bool waitForAll(FakeSerialDevice &strip, StripFrame::Rgb colour, QString *last,
                           int timeoutMs = TestSupport::kWaitMs);

    static inline std::unique_ptr<GnomeDesktop> s_desktop;

    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    std::unique_ptr<QProcess> m_program;
    std::vector<std::unique_ptr<QProcess>> m_windows;
    GnomeDesktop *m_desktop = nullptr;

private:
    QString m_artifacts;
};

// The same with one strip of the program's, bound to screen sync over the whole screen.
class GnomeScreenSyncTest : public GnomeProgramTest {
protected:
    using GnomeProgramTest::GnomeProgramTest;

    void SetUp() override;

    using GnomeProgramTest::waitForAll;
    bool waitForAll(StripFrame::Rgb colour, QString *last) {
        return waitForAll(m_device, colour, last);
    }

    FakeSerialDevice m_device{FakeSerialDevice::Script::Right, "GM5100",
                              QByteArray::fromHex("51AB")};
};
