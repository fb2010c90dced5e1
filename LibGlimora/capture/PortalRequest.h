#pragma once

#include "libglimora_export.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// One step at a time with the desktop portal on the session bus: a method call whose outcome
// comes later, as the Response signal of a request object the portal makes for it (a dialog may
// keep the user for minutes). The object's path is known before the call, made of the caller's
// bus name and the handle token it passes, so the answer is listened for before the call goes
// out and cannot be missed. A new call forgets the one before it. Main thread only.
class LIBGLIMORA_EXPORT PortalRequest : public QObject {
    Q_OBJECT
public:
    // The portal's bus name and the object its interfaces are on.
    static constexpr const char *kService = "org.freedesktop.portal.Desktop";
    static constexpr const char *kObjectPath = "/org/freedesktop/portal/desktop";
    // The portal's answers.
    static constexpr uint kSuccess = 0;
    static constexpr uint kCancelled = 1; // by the user
    static constexpr uint kOther = 2;     // anything else ended the request

    // interface: the portal's interface the methods are called on.
    explicit PortalRequest(const QString &interface, QObject *parent = nullptr);

    // Calls the method; token is the handle_token among the arguments' options. timeoutMs bounds
    // the call only, not the answer.
    void send(const QString &method, const QList<QVariant> &arguments, const QString &token,
              int timeoutMs = -1);

Q_SIGNALS:
    // The portal's answer: kSuccess, kCancelled or kOther.
    void answered(uint response, const QVariantMap &results);
    // The call itself failed: no portal, an unknown method, a refusal of the arguments.
    void callFailed(const QString &method, const QDBusError &error);

private Q_SLOTS:
    void onResponse(const QDBusMessage &message);

private:
    // The request's path on the portal, where the caller's bus name and the token lead.
    static QString expectedPath(const QString &token);
    void listenAt(const QString &path);

    QString m_interface;
    QString m_path;
};
