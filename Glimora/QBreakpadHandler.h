#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <csignal>
#include <memory>

// Called after a crash dump was written (or failed), with the dump's path. It runs inside the
// signal handler of the crashed thread: only async-signal-safe work is allowed (no allocation,
// no locks, no Qt, no logging library); the path string must not be copied.
using CrashHook = void (*)(const QString &dumpPath);

struct QBreakpadHandlerPrivate;

// The process-wide crash handler. Once armed with a dump folder, a crash of any thread
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT; uncaught exceptions and pure virtual calls end in
// SIGABRT) writes exactly one "<id>.dmp" in the Minidump layout into that folder, calls the crash
// hook, and the process then dies by the same signal. The signal handlers stay installed until
// the process ends, also after this object is gone.
class QBreakpadHandler : public QObject {
    Q_OBJECT
public:
    static QBreakpadHandler *instance();
    ~QBreakpadHandler() override;

    // A relative path is taken relative to the program's folder. Creates the folder and arms
    // the handler; a folder that cannot be created leaves the process without crash dumps.
    // Main thread.
    void setDumpFolder(const QString &path);
    QString dumpFolder() const;

    static void setCrashHook(CrashHook hook);

    // Where sendDumps() uploads to; empty (nothing is sent) unless set.
    void setUploadUrl(const QUrl &url);
    QUrl uploadUrl() const;

public Q_SLOTS:
    // Uploads every "*.dmp" of the dump folder to the upload address, each deleted once it was
    // taken. Nothing happens without an upload address or a dump folder.
    void sendDumps();

private:
    QBreakpadHandler();
    void arm();
    static bool onMinidumpWritten(bool succeeded);
    static void handleCrashSignal(int signo, siginfo_t *info, void *context);

    std::unique_ptr<QBreakpadHandlerPrivate> d;
};

// The program's crash hook: starts the crash reporter.
void onCrashDump(const QString &dumpPath);

// Starts the crash reporter "FaultCourier" (found beside the program, else on PATH, when the
// handler was armed) with "--file", the program's file name, "--path" and the configuration
// folder, in a session of its own. Returns once the reporter runs (or could not be started),
// without waiting for it to end. Async-signal-safe.
void launchFaultCourier();
