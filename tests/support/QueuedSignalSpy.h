#pragma once

#include <QList>
#include <QObject>
#include <QVariant>

// What QSignalSpy keeps of a signal's emissions, received instead through a queued connection
// on the thread that made the spy. QSignalSpy appends on the thread that emits, so a signal from
// a worker thread would fill the list while the test reads it; here the list is only ever
// touched by the test's own thread, whose waiting loop delivers the emissions.
class QueuedSignalSpy : public QObject, public QList<QList<QVariant>> {
public:
    template <class Sender, class Signal>
    QueuedSignalSpy(const Sender *sender, Signal signal) {
        connect(
            sender, signal, this,
            [this](const auto &...arguments) { this->append({QVariant::fromValue(arguments)...}); },
            Qt::QueuedConnection);
    }
};
