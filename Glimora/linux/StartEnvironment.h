#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class QUrl;

// The environment the program was started with. The program changes a few of its own variables
// for itself (the session bus it leaves out, the X11 platform it insists on, a home folder taken
// from the password database); the programs it starts (the crash reporter, the browser and file
// manager that xdg-open starts, the installer) get the user's environment as it was, and decide
// for themselves.
namespace StartEnvironment {

// First thing in main, before any variable is changed and before any thread starts.
void record();

QProcessEnvironment processEnvironment();
// A NULL-terminated array for execve, made by record() and never freed: the crash handler uses
// it, and allocates nothing.
char *const *envp();

// Starts program detached, with the start environment. False when it could not be started.
bool startDetached(const QString &program, const QStringList &arguments);

// Has QDesktopServices hand web and mail links and local files to xdg-open with the start
// environment.
// After the application object exists.
void openUrlsWithStartEnvironment();

} // namespace StartEnvironment

// The receiver of QDesktopServices' links (it calls a slot by name).
class StartEnvironmentUrlOpener : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

public Q_SLOTS:
    void openUrl(const QUrl &url);
};
