#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM (log-off, system shut-down), SIGINT and SIGHUP end the event loop instead of the
// process, so the normal shut-down runs and every setting is saved. The signal handler only
// writes to a pipe; the main thread reads it and quits the application.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    bool isInstalled() const { return m_notifier != nullptr; }

private:
    void onSignal();

    QSocketNotifier *m_notifier = nullptr;
};
