#pragma once

#include "MutterScreenCast.h"
#include "PipeWireStreamLoop.h"

#include <QDBusConnection>
#include <QMutex>
#include <QSize>
#include <QString>

class GnomeDesktop;

// A monitor of the test's own on a GNOME desktop: mutter makes one for a screen cast of a virtual
// monitor, at the size its consumer asks for, and takes it away when the cast ends. The test is
// that consumer, so the monitor comes, changes its size and goes when the test says, as a monitor
// plugged in, switched to another mode and unplugged would.
class VirtualMonitor {
public:
    explicit VirtualMonitor(GnomeDesktop &desktop);
    ~VirtualMonitor();
    VirtualMonitor(const VirtualMonitor &) = delete;
    VirtualMonitor &operator=(const VirtualMonitor &) = delete;

    // False, with why in errors(), when mutter made no monitor of that size.
    bool start(const QSize &size);
    QString errors() const { return m_errors; }
    // Asks the stream for another size: mutter gives the monitor that mode. Waits until the
    // stream has it.
    bool resize(const QSize &size);
    // The size the stream has now.
    QSize size() const;
    // Ends the cast: the monitor goes.
    void stop();

private:
    bool connectStream(quint32 node, const QSize &size);

    GnomeDesktop &m_desktop;
    QDBusConnection m_bus;
    MutterScreenCast m_cast;
    PipeWireStreamLoop m_stream;
    pw_stream_events m_events{};
    mutable QMutex m_mutex;
    QSize m_size;
    QString m_errors;
};
