#include "BusChecks.h"
#include "ConfigurationManager.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {
constexpr int kPendingWorkRounds = 3;
// Where Qt's serial port puts the lock file of a port (LCK.. and the port's path with '_' for '/').
constexpr const char *kSerialLockFolders[] = {"/run/lock", "/var/lock"};

// A test's serial ports are links in its temporary folders, named after the test program, and
// the program holding a port has a lock file named after the link. A program the test killed
// leaves that file behind, and no later program opens the same name to find it stale, so such
// files would pile up run after run: those of this program's folders whose owner has ended are
// removed as it ends. A lock whose owner still runs (another instance of this test program's)
// stays.
void removeStaleSerialLocks() {
    const QString pattern = QStringLiteral("LCK..") +
                            QString(QDir::tempPath()).replace(QLatin1Char('/'), QLatin1Char('_')) +
                            QLatin1Char('_') + QCoreApplication::applicationName() +
                            QStringLiteral("-*");
    for (const char *folder : kSerialLockFolders) {
        const QDir dir(QString::fromLatin1(folder));
        for (const QString &name : dir.entryList({pattern}, QDir::Files | QDir::System)) {
            QLockFile lock(dir.filePath(name));
            // Stale only by its owner's end, never by its age.
            lock.setStaleLockTime(0);
            if (lock.tryLock(0)) {
                lock.unlock();
            }
        }
    }
}
} // namespace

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
    removeStaleSerialLocks();
    return result;
}
