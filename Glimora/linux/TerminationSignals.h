#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM (log-off, system shut-down), SIGINT and SIGHUP end the event loop instead of the
// process, so the normal shut-down runs and every setting is saved. The signal handler only
// writes to a pipe; the main thread reads it and quits the application.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // First thing in main: a request during the start is kept, and ends the program as soon as
    // the start can end (requested(), or the event loop's first round). A second one before the
    // event loop runs ends the process at once: the start is held by something outside it.
    static void catchDuringStart();
    // A request came during the start.
    static bool requested();

    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    bool isInstalled() const { return m_notifier != nullptr; }

private:
    void onSignal();

    QSocketNotifier *m_notifier = nullptr;
};
