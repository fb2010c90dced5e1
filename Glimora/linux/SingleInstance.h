#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// Only one Glimora runs per user. The running instance is marked by a lock file in the user's
// runtime folder (the system temporary folder is shared by every user), and a second start
// wakes it through a local socket in the same folder, then leaves.
namespace SingleInstance {

// The wake-up message of the second instance, as a 32-bit big-endian value.
inline constexpr quint32 wakeUpMessage = 0x3351;
// The one byte the running instance answers once it has taken the message.
inline constexpr char wakeUpAnswer = 1;

QString lockPath();
QString serverPath();

// Sends the wake-up message and waits at most timeoutMs for the answer. False when nobody
// listens (no running window to show) or nobody answers.
bool wakeRunningInstance(int timeoutMs = 1000);

} // namespace SingleInstance

// The running instance's side: listens on the per-user socket and reports each well-formed
// wake-up. Only the owning user can connect (the socket lives in a 0700 folder and is created
// with user-only access).
class WakeUpReceiver : public QObject {
    Q_OBJECT
public:
    explicit WakeUpReceiver(QObject *parent = nullptr);
    ~WakeUpReceiver() override;

    bool isListening() const;

Q_SIGNALS:
    void wakeUpRequested();

private:
    void onNewConnection();

    QLocalServer *m_server;
};
