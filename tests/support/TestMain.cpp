#include "BusChecks.h"
#include "ConfigurationManager.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {
constexpr int kPendingWorkRounds = 3;
}

// Every test program gets a Qt application and a configuration folder of its own, so test
// programs can run side by side without seeing each other's settings.
int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // As in the program, which draws nothing with OpenGL: a machine with a GL driver would
    // otherwise load it into every test program, and the leak checker finds what the driver
    // keeps after it was unloaded at the exit.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) {
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    }
    // As in the program: Qt's bus thread, closing a connection as a test program ends, would
    // otherwise let the bus library abort a program whose tests all passed.
    BusChecks::keepNonFatal();
    QTemporaryDir configDir;
    ConfigurationManager::setConfigPath(configDir.path() + QStringLiteral("/config"));
    // The per-user runtime folder holds the single-instance lock and socket: each test program
    // gets its own, so programs running side by side do not answer each other.
    QTemporaryDir runtimeDir;
    QFile::setPermissions(runtimeDir.path(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit());
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // What the last tests handed to deleteLater, or queued to this thread as they ended, no
    // event loop carries out any more: done here, as the program does at its end, so that the
    // leak checker sees only what really leaks.
    for (int round = 0; round < kPendingWorkRounds; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return result;
}
