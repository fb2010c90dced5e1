#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

// The PipeWire node of one of mutter's screen-cast streams: node stays 0 until the stream, once
// started, tells which node it has.
class NodeWaiter : public QObject {
    Q_OBJECT
public:
    // Listens on that bus to the stream at that path.
    NodeWaiter(QDBusConnection &bus, const QString &streamPath) {
        bus.connect(QStringLiteral("org.gnome.Mutter.ScreenCast"), streamPath,
                    QStringLiteral("org.gnome.Mutter.ScreenCast.Stream"),
                    QStringLiteral("PipeWireStreamAdded"), this, SLOT(onStreamAdded(uint)));
    }

    quint32 node = 0;

public Q_SLOTS:
    void onStreamAdded(uint id) { node = id; }
};
