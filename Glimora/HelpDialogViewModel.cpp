/*
 * Holds the state that the help dialogs and the application share. Each setter returns at once if
 * nothing changes; otherwise it stores the new value before it emits, so a directly connected slot
 * already reads it. A slot that writes the same value back therefore ends the exchange instead of
 * looping.
 */
#include "HelpDialogViewModel.h"

#include <QCoreApplication>

// The version is read once here, so the application version must be set before the model is built.
HelpDialogViewModel::HelpDialogViewModel(QObject *parent)
    : QObject(parent)
    , m_currentVersion(QCoreApplication::applicationVersion()) {}

HelpDialogViewModel::~HelpDialogViewModel() = default;

void HelpDialogViewModel::setLatestVersion(const QString &version) {
    if (version == m_latestVersion) {
        return;
    }
    m_latestVersion = version;
    Q_EMIT latestVersionChanged();
}

void HelpDialogViewModel::setUserContactInfo(const QString &contactInfo) {
    if (contactInfo == m_userContactInfo) {
        return;
    }
    m_userContactInfo = contactInfo;
    Q_EMIT userContactInfoChanged();
}

void HelpDialogViewModel::setServiceAvailable(bool available) {
    if (available == m_serviceAvailable) {
        return;
    }
    m_serviceAvailable = available;
    Q_EMIT serviceAvailableChanged();
}

void HelpDialogViewModel::setSendingFeedback(bool sending) {
    if (sending == m_sendingFeedback) {
        return;
    }
    m_sendingFeedback = sending;
    Q_EMIT sendingFeedbackChanged();
}

void HelpDialogViewModel::setAttachLogs(bool attach) {
    if (attach == m_attachLogs) {
        return;
    }
    m_attachLogs = attach;
    Q_EMIT attachLogsChanged();
}

void HelpDialogViewModel::setUpdateStatus(UpdateActivity activity, NetRCManager::Failure failure) {
    if (activity == m_updateActivity && failure == m_updateFailure) {
        return;
    }
    // Compared before m_updateActivity is overwritten, so only entering Downloading resets the
    // counters. The reset emits no downloadProgressChanged; updateStatusChanged has to prompt that
    // reread.
    if (activity == UpdateActivity::Downloading && m_updateActivity != activity) {
        m_downloadedBytes = 0;
        m_downloadSize = -1;
    }
    m_updateActivity = activity;
    m_updateFailure = failure;
    Q_EMIT updateStatusChanged();
}

void HelpDialogViewModel::setDownloadProgress(qint64 received, qint64 total) {
    // Right after a reset, a report of 0 and -1 emits nothing.
    if (received == m_downloadedBytes && total == m_downloadSize) {
        return;
    }
    m_downloadedBytes = received;
    m_downloadSize = total;
    Q_EMIT downloadProgressChanged();
}
