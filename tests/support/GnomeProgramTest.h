#pragma once

#include "GnomeDesktop.h"
#include "ShareDialog.h"

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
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

    // All the program's logs so far.
    QByteArray logged() const;

    // The desktop's share dialog, answered as the user.
    ShareDialog shareDialog() { return ShareDialog(*m_desktop, QStringLiteral("wayland")); }
    // Starts the program and shares that many monitors in the dialog it brings.
    ::testing::AssertionResult startAndShare(int monitors = 1);

    static inline std::unique_ptr<GnomeDesktop> s_desktop;

    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    std::unique_ptr<QProcess> m_program;
    std::vector<std::unique_ptr<QProcess>> m_windows;
    GnomeDesktop *m_desktop = nullptr;
};
