#pragma once

#include "libglimora_export.h"

#include <memory>

class QNetworkAccessManager;
class QObject;

// The network access manager an exchange with the service goes through, made when the first
// request needs it. Made, it loads the network-state plug-ins, starts their thread and polls the
// interfaces every few seconds: a program with no service configured, or one that has asked
// nothing yet, does without all of that.
class LIBGLIMORA_EXPORT OnDemandNetwork {
public:
    // receiver: the object the replies' handlers belong to.
    explicit OnDemandNetwork(QObject *receiver);
    ~OnDemandNetwork();
    OnDemandNetwork(const OnDemandNetwork &) = delete;
    OnDemandNetwork &operator=(const OnDemandNetwork &) = delete;

    QNetworkAccessManager &manager();
    // Aborts every request still running without its answer reaching the receiver: called by a
    // receiver on its way out, whose handlers must not run into a half-destroyed object.
    void abortAll();

private:
    QObject *m_receiver;
    std::unique_ptr<QNetworkAccessManager> m_network;
};
