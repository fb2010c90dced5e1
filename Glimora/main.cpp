#include "AbsScreenSync.h"
#include "BuildInfo.h"
#include "BusChecks.h"
#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "ConsoleOutput.h"
#include "DeskDuplManager.h"
#include "DisplayLoss.h"
#include "GlimoraApp.h"
#include "HomeFolder.h"
#include "LogManager.h"
#include "QBreakpadHandler.h"
#include "ScreenCastPortal.h"
#include "ScreenShareButton.h"
#include "SessionBusCheck.h"
#include "ShareDialogParent.h"
#include "SingleInstance.h"
#include "StartEnvironment.h"
#include "TerminationSignals.h"
#include "X11Platform.h"
#include "XwaylandCheck.h"
#include "XwaylandNotice.h"

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDebug>
#include <QDir>
#include <QLockFile>
#include <QStandardPaths>
#include <QThreadPool>
#include <QX11Info>

#include <malloc.h>
#include <memory>
#include <utility>

namespace {
const QString kAppVersion = QStringLiteral("1.0.0.231121");
constexpr int kLockTimeoutMs = 100;
// How long the end waits for the screen-sync workers to go and for their thread to end.
constexpr int kScreenSyncEndMs = 3000;
// The shared pool's threads run short jobs (a picture decoded, a screenshot saved) that may not
// come again for hours: each ends this long after its last one.
constexpr int kPoolThreadIdleMs = 2000;
// The allocator's heaps for all threads together.
constexpr int kMallocArenas = 2;
// The program could not start for want of a display.
constexpr int kNoDisplayStatus = 1;
const char *const kGlIntegrationVariable = "QT_XCB_GL_INTEGRATION";
const char *const kGdkBackendVariable = "GDK_BACKEND";

struct FlagOption {
    const char *name;
    const char *description;
    const char *property;
};
// Order matters: the properties are set in this order.
constexpr FlagOption kFlagOptions[] = {
    {"winrt_capture_first", "WinRTCapture first", "isWinRTCaptureFirst"},
    {"advanced", "Enable advanced function", "isAdvanced"},
    {"enable_crash_test", "Enable crash test", "enableCrashTest"},
    {"screenshot", "Enable capturer screenshot", "isScreenshot"},
    {"auto_startup", "Enable bootstrap", "isAutoStartup"},
};

struct CommandLine {
    QList<QCommandLineOption> options;
    QCommandLineParser parser;

    CommandLine() {
        for (const FlagOption &flag : kFlagOptions) {
            options.append(QCommandLineOption(QString::fromLatin1(flag.name),
                                              QString::fromLatin1(flag.description)));
        }
        for (const QCommandLineOption &option : options) {
            parser.addOption(option);
        }
        parser.addHelpOption();
        parser.addVersionOption();
    }
};

// Only the program's own flags, none that prints: such a start goes on to run or to wake the
// running instance.
bool isPlainStart(int argc, char *argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    CommandLine commandLine;
    QCommandLineParser &parser = commandLine.parser;
    return parser.parse(arguments) && !parser.isSet(QStringLiteral("help")) &&
           !parser.isSet(QStringLiteral("version"));
}

// No X display: Qt would abort. Options that only print are still answered; a real start
// says why it cannot run, on standard error and, unless another instance runs, in the log.
int endWithoutDisplay(int argc, char *argv[], const X11Platform::Choice &platform) {
    QCoreApplication terminal(argc, argv);
    QCoreApplication::setApplicationVersion(kAppVersion);
    CommandLine().parser.process(terminal);
    QLockFile lock(SingleInstance::lockPath());
    std::unique_ptr<LogManager> logManager;
    if (lock.tryLock(kLockTimeoutMs)) {
        logManager = std::make_unique<LogManager>();
    }
    qCritical().noquote() << X11Platform::missingDisplayLine(platform);
    if (logManager) {
        logManager->shutDown();
    }
    return kNoDisplayStatus;
}
} // namespace

int main(int argc, char *argv[]) {
    // Before the threads allocate: each would otherwise get a heap of its own, which the
    // program's few threads, mostly waiting, do not need.
    mallopt(M_ARENA_MAX, kMallocArenas);
    // Before anything is changed: the programs started from here get the user's environment.
    StartEnvironment::record();
    // Whoever holds standard error must not be able to stop or end the program.
    ConsoleOutput::setUp();
    // A termination request during the start ends the program as soon as the start can end.
    TerminationSignals::catchDuringStart();
    const HomeFolder::Origin home = HomeFolder::settle();
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    const X11Platform::Choice platform = X11Platform::choose(argc, argv);
    if (!platform.missingDisplay.isEmpty()) {
        return endWithoutDisplay(argc, argv, platform);
    }
    // A plain start asks the running instance first, which needs neither the bus nor the GUI.
    // Options that print or are Qt's own are read by the application object below, and the
    // lock is taken after them.
    const QString lockPath = SingleInstance::lockPath();
    QLockFile lock(lockPath);
    if (isPlainStart(argc, argv) && !lock.tryLock(kLockTimeoutMs)) {
        QCoreApplication waking(argc, argv);
        SingleInstance::wakeRunningInstance();
        return 0;
    }
    // Before the application object: building it may connect to the bus already (the GTK
    // platform theme of GNOME-like desktops starts its accessibility bridge), and a silent bus
    // would hold it for ever.
    const SessionBusCheck::Answer sessionBus = SessionBusCheck::run(SessionBusCheck::kDeadlineMs);
    if (TerminationSignals::requested()) {
        // Nothing is lit or written yet.
        return 0;
    }
    // Qt's bus thread would otherwise let the bus library end the program (see BusChecks); the
    // programs started from here get the environment as it was.
    BusChecks::keepNonFatal();
    // The program draws nothing with OpenGL; the integration would load a GL driver (tens of
    // megabytes for a software rasteriser) for nothing. The user's own choice stands.
    if (!qEnvironmentVariableIsSet(kGlIntegrationVariable)) {
        qputenv(kGlIntegrationVariable, "none");
    }
    // GTK, loaded for Qt's platform theme on GNOME-like desktops, would otherwise open a Wayland
    // display of its own beside the program's X11 one, and end the process with status 1 when
    // that goes away (a log-out) before the program's end could run. On X11 a lost display is
    // the program's to handle (see DisplayLoss). The user's own choice stands.
    if (!qEnvironmentVariableIsSet(kGdkBackendVariable)) {
        qputenv(kGdkBackendVariable, "x11");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(kAppVersion);
    // The window closes to the tray; only the tray's exit entry ends the program, also when a
    // dialog of the hidden window is the last one to close.
    QApplication::setQuitOnLastWindowClosed(false);
    QThreadPool::globalInstance()->setExpiryTimeout(kPoolThreadIdleMs);
    QDir::setCurrent(QCoreApplication::applicationDirPath());
    StartEnvironment::openUrlsWithStartEnvironment();

    CommandLine commandLine;
    const QList<QCommandLineOption> &options = commandLine.options;
    QCommandLineParser &parser = commandLine.parser;
    parser.process(app);
    for (int i = 0; i < options.size(); ++i) {
        app.setProperty(kFlagOptions[i].property, parser.isSet(options.at(i)));
    }

    if (!lock.isLocked() && !lock.tryLock(kLockTimeoutMs)) {
        // Another instance runs for this user: bring its window back and leave without
        // logging or touching the configuration.
        SingleInstance::wakeRunningInstance();
        return 0;
    }

    int result = 0;
    {
        LogManager logManager;

        ConfigurationManager *config = ConfigurationManager::instance();
        if (config->globalValue(ConfigKeys::cleanStartup).toBool(false)) {
            qInfo() << "The program will clean up all configuration files";
            config->reset();
            config->setGlobalValue(ConfigKeys::cleanStartup, false);
            // The logging was set up from the settings before the reset.
            logManager.setLoopLogEnabled(
                config->globalValue(QString::fromLatin1(ConfigKeys::runtimeLoopLogEnable))
                    .toBool(false));
        }

        if (sessionBus == SessionBusCheck::Answer::Silent) {
            const QByteArray answering = SessionBusCheck::answeringAddress();
            qWarning().noquote()
                << "[SessionBus]: The session bus at" << SessionBusCheck::leftOutAddresses()
                << "did not answer within" << SessionBusCheck::kDeadlineMs << "ms; this run"
                << (answering.isEmpty()
                        ? QByteArray("goes without it (the tray icon uses the X11 tray, and "
                                     "accessibility is off)")
                        : "uses the one at " + answering);
        }

        const QDir currentDir;
        qInfo() << "Startup parameters: \r\n \t" << QCoreApplication::arguments();
        qInfo() << "Runtime directory: " << QCoreApplication::applicationDirPath();
        qInfo() << "Qt env base path:" << currentDir.absolutePath();
        qInfo() << "Build info : \r\n "
                << "\t Git branch : " << BuildInfo::gitBranch << "\r\n"
                << "\t Git commit : " << BuildInfo::gitCommit << "\r\n"
                << "\t Build date : " << BuildInfo::buildDate << "\r\n"
                << "\t App version : " << kAppVersion;
        qInfo().noquote() << HomeFolder::describe(home, config->configPath());
        if (platform.overridden) {
            qInfo().noquote() << X11Platform::overrideLine(platform);
        }

        const QString dumpFolder = config->configPath() + QStringLiteral("/dumps");
        QBreakpadHandler::instance()->setDumpFolder(dumpFolder);
        QBreakpadHandler::setCrashHook(onCrashDump);

        TerminationSignals terminationSignals;
        const bool xwayland = XwaylandCheck::isXwayland(QX11Info::connection());
        // Before the capture manager is made: it then sees the screen through the desktop's
        // screen-cast portal.
        app.setProperty(DeskDuplManager::kWaylandSessionProperty, xwayland);
        auto *glimoraApp = new GlimoraApp();
        if (xwayland) {
            qWarning().noquote() << XwaylandCheck::logLine();
            // The manager starts the screen sharing; the notice and the button follow it.
            DeskDuplManager *captures = DeskDuplManager::instance();
            ScreenCastPortal *portal = ScreenCastPortal::instance();
            ShareDialogParent::give(portal, &glimoraApp->mainWindow());
            auto *notice = new XwaylandNotice(portal);
            notice->setScreenUnreadable(captures->screenUnreadable());
            QObject::connect(captures, &DeskDuplManager::screenUnreadableChanged, notice,
                             &XwaylandNotice::setScreenUnreadable);
            notice->setScreenWithoutPicture(captures->screenWithoutPicture());
            QObject::connect(captures, &DeskDuplManager::screenWithoutPictureChanged, notice,
                             &XwaylandNotice::setScreenWithoutPicture);
            const HotKeyManager &hotkeys = glimoraApp->hotKeyManager();
            // Said only once the desktop has answered that it does not bind them.
            notice->setHotkeysNeedX11Focus(!hotkeys.throughDesktop() && !hotkeys.askingDesktop());
            QObject::connect(&hotkeys, &HotKeyManager::throughDesktopEnded, notice,
                             [notice] { notice->setHotkeysNeedX11Focus(true); });
            glimoraApp->mainWindow().showNotice(notice);
            glimoraApp->mainWindow().showNotice(new ScreenShareButton(portal));
        }

        bool ended = false;
        const auto endRun = [&] {
            // Once: the end in place may come while the normal end runs.
            if (std::exchange(ended, true)) {
                return;
            }
            delete std::exchange(glimoraApp, nullptr);
            // What the application let go of at the end is handed to deleteLater, which no
            // event loop carries out any more.
            GlimoraApp::runDeferredDeletions();
            // The screen-sync workers go on their own thread, which only this thread can end now;
            // the capturers they let go come back here to be deleted.
            AbsScreenSync::endThreadAtExit(kScreenSyncEndMs);
            GlimoraApp::runDeferredDeletions();
            config->save();
            // The writer thread has the files: they are on disk before the log closes, or the
            // log says which are not.
            config->waitForWrites();
            logManager.shutDown();
        };
        // The X server went away before the event loops could be ended: the same end, in place
        // of the rest of the event loop (the process then leaves without going back to Qt).
        const DisplayLoss displayLoss(&LogManager::messageHandler, [&] {
            if (glimoraApp) {
                glimoraApp->endWithoutDisplay();
            }
            endRun();
            lock.unlock();
        });

        // The strips went dark as the event loop ended (aboutToQuit).
        result = app.exec();
        endRun();
        if (DisplayLoss::happened()) {
            lock.unlock();
            DisplayLoss::leave();
        }
    }
    return result;
}
