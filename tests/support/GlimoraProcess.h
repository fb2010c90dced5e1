#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The real program, started from the build with the environment given (a private home, the
// ports to use) and its standard error passed through to the test's. A program still running
// when the object goes is killed; when the test has failed by then, what the program was doing
// is written to standard error first (see report), so that every wait on it that ended unmet
// says why.
class GlimoraProcess {
public:
    explicit GlimoraProcess(const QProcessEnvironment &environment);
    ~GlimoraProcess();
    GlimoraProcess(const GlimoraProcess &) = delete;
    GlimoraProcess &operator=(const GlimoraProcess &) = delete;

    // The program's standard error is this descriptor of the test's (a pipe, a terminal) rather
    // than the test's own. Before start().
    void setStandardError(int fd) { m_process.standardError = fd; }
    bool start(const QStringList &arguments = QStringList());
    // Ends it the way the desktop session does (SIGTERM); true when it then exited with 0.
    bool stop();
    QProcess &process() { return m_process; }

    // What became of the program: still running (with where each thread waits in the kernel,
    // and every thread's backtrace when gdb is at hand) or how it ended; the crash dumps in its
    // configuration folder; the last lines of its newest log.
    QString report();
    // The same for a program a test started itself, with the environment it was given.
    static QString report(QProcess &process);
    // Starts a program a test keeps itself as start() does, with the environment given and its
    // standard error passed through; false when it did not start.
    static bool start(QProcess &process, const QProcessEnvironment &environment,
                      const QStringList &arguments);
    // The same for the program at that path (an installed one) instead of the build's.
    static bool start(QProcess &process, const QString &program,
                      const QProcessEnvironment &environment, const QStringList &arguments);
    // Ends a program a test started itself as stop() does; true when it then exited with 0.
    static bool stop(QProcess &process);
    // True once the program has ended, also when an event loop run of the test has already seen
    // the end (QProcess::waitForFinished answers false for a program that is no longer running).
    static bool waitForEnd(QProcess &process, int timeoutMs);
    // Ends a program a test started itself as the destructor does: the report first when the
    // test has failed by then, so that a wait on it that ended unmet says why; then the kill.
    static void end(QProcess &process);
    // Sends the signal to a program a test started while it runs. Once it has gone its process
    // id reads 0, and kill(0, ...) would end the test's own process group instead, before the
    // test could say what became of the program.
    static void sendSignal(QProcess &process, int number);

private:
    class Process : public QProcess {
    public:
        int standardError = -1;

    protected:
        void setupChildProcess() override;
    };
    Process m_process;
};
