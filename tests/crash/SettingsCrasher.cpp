// The settings window of a program started with --enable_crash_test, armed for crash dumps the
// way the program arms itself:
//     settings_crasher <configuration folder>
// It presses the button that opens the configuration folder, which then ends the program by a
// real crash. The folder it was asked to open is printed first.
#include "ConfigurationManager.h"
#include "QBreakpadHandler.h"
#include "SettingsDialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QPushButton>
#include <QUrl>

#include <cstdio>
#include <sys/resource.h>

namespace {
// Stands in for the file manager.
class FolderOpener : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void open(const QUrl &url) {
        std::printf("opened %s\n", qPrintable(url.toString()));
        std::fflush(stdout);
    }
};
} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: settings_crasher <configuration folder>\n");
        return 2;
    }
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    ConfigurationManager::setConfigPath(args.at(1));
    QBreakpadHandler::instance()->setDumpFolder(ConfigurationManager::instance()->dumpsPath());
    QBreakpadHandler::setCrashHook(onCrashDump);
    app.setProperty("enableCrashTest", true);

    FolderOpener opener;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
    SettingsDialog dialog;
    dialog.findChild<QPushButton *>(QStringLiteral("btnOpenConfigDir"))->click();
    return 3; // still alive: the crash test did not crash
}

#include "SettingsCrasher.moc"
