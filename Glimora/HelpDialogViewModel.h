#pragma once

#include "NetRCManager.h"

#include <QObject>
#include <QString>

#include <functional>

// What the help dialog shows and does, shared between the application and every help dialog:
// the running and the latest known version, the user's contact info, whether the web service
// can be reached at all, what became of the update check and the download, whether a feedback
// is on its way, and the update and send commands.
class HelpDialogViewModel : public QObject {
    Q_OBJECT
public:
    // Installing: the downloaded installer has been started and the program is about to end.
    enum class UpdateActivity {
        Idle,
        Checking,
        CheckFailed,
        Downloading,
        DownloadFailed,
        Installing
    };
    Q_ENUM(UpdateActivity)

private:
    Q_PROPERTY(
        QString latestVersion READ latestVersion WRITE setLatestVersion NOTIFY latestVersionChanged)
    Q_PROPERTY(QString currentVersion READ currentVersion CONSTANT)
    Q_PROPERTY(QString userContactInfo READ userContactInfo WRITE setUserContactInfo NOTIFY
                   userContactInfoChanged)
    Q_PROPERTY(bool serviceAvailable READ serviceAvailable WRITE setServiceAvailable NOTIFY
                   serviceAvailableChanged)
    Q_PROPERTY(bool sendingFeedback READ sendingFeedback WRITE setSendingFeedback NOTIFY
                   sendingFeedbackChanged)
    Q_PROPERTY(bool attachLogs READ attachLogs WRITE setAttachLogs NOTIFY attachLogsChanged)
    Q_PROPERTY(UpdateActivity updateActivity READ updateActivity NOTIFY updateStatusChanged)
public:
    explicit HelpDialogViewModel(QObject *parent = nullptr);
    ~HelpDialogViewModel() override;

    QString latestVersion() const { return m_latestVersion; }
    QString currentVersion() const { return m_currentVersion; }
    QString userContactInfo() const { return m_userContactInfo; }
    bool serviceAvailable() const { return m_serviceAvailable; }
    bool sendingFeedback() const { return m_sendingFeedback; }
    bool attachLogs() const { return m_attachLogs; }
    UpdateActivity updateActivity() const { return m_updateActivity; }
    // Why the last check or download failed; None otherwise.
    NetRCManager::Failure updateFailure() const { return m_updateFailure; }
    // How much of the running download has come in, of how much (-1: not announced).
    qint64 downloadedBytes() const { return m_downloadedBytes; }
    qint64 downloadSize() const { return m_downloadSize; }

    void setLatestVersion(const QString &version);
    void setUserContactInfo(const QString &contactInfo);
    // False when no web service is configured: nothing can be checked or sent.
    void setServiceAvailable(bool available);
    // True from a send until its answer or failure: one feedback at a time.
    void setSendingFeedback(bool sending);
    void setAttachLogs(bool attach);
    // A download that starts starts with nothing received.
    void setUpdateStatus(UpdateActivity activity,
                         NetRCManager::Failure failure = NetRCManager::Failure::None);
    void setDownloadProgress(qint64 received, qint64 total);

    void setUpdateCommand(std::function<void()> command) { m_updateCommand = std::move(command); }
    // The command takes the message first and the contact info second.
    void setSendFeedbackCommand(std::function<void(QString, QString)> command) {
        m_sendFeedbackCommand = std::move(command);
    }
    std::function<void()> updateCommand() const { return m_updateCommand; }
    std::function<void(QString, QString)> sendFeedbackCommand() const {
        return m_sendFeedbackCommand;
    }

Q_SIGNALS:
    void latestVersionChanged();
    void userContactInfoChanged();
    void serviceAvailableChanged();
    void sendingFeedbackChanged();
    void attachLogsChanged();
    void updateStatusChanged();
    void downloadProgressChanged();

private:
    QString m_latestVersion;
    QString m_currentVersion;
    QString m_userContactInfo;
    bool m_serviceAvailable = true;
    bool m_sendingFeedback = false;
    bool m_attachLogs = true;
    UpdateActivity m_updateActivity = UpdateActivity::Idle;
    NetRCManager::Failure m_updateFailure = NetRCManager::Failure::None;
    qint64 m_downloadedBytes = 0;
    qint64 m_downloadSize = -1;
    std::function<void()> m_updateCommand;
    std::function<void(QString, QString)> m_sendFeedbackCommand;
};
