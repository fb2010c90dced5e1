/*
 * Creates the network access manager at the first request for it, and can cut off all its replies
 * at once for a receiver about to go away.
 */
#include "OnDemandNetwork.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

OnDemandNetwork::OnDemandNetwork(QObject *receiver)
    : m_receiver(receiver) {}

OnDemandNetwork::~OnDemandNetwork() = default;

QNetworkAccessManager &OnDemandNetwork::manager() {
    if (!m_network) {
        m_network = std::make_unique<QNetworkAccessManager>();
    }
    return *m_network;
}

void OnDemandNetwork::abortAll() {
    if (!m_network) {
        return;
    }
    const QList<QNetworkReply *> replies = m_network->findChildren<QNetworkReply *>();
    for (QNetworkReply *reply : replies) {
        // Comes before abort(), which emits finished() and would otherwise call into the receiver.
        reply->disconnect(m_receiver);
        reply->abort();
    }
}
