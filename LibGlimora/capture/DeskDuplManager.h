#pragma once

#include "CaptureContext.h"
#include "IDeskCapture.h"
#include "XcbDisplay.h"
#include "libglimora_export.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>

class DeskCaptureOption;
class QSocketNotifier;

// The library's screen-capture manager: the monitors found at start-up and those that come later,
// their labels, and one shared capturer per monitor, counted by acquisition and dropped with the
// last release. Owns the capture mode. Created on the main thread by the first instance(); never
// deleted.
class LIBGLIMORA_EXPORT DeskDuplManager : public QObject {
    Q_OBJECT
public:
    static DeskDuplManager *instance();

    // The ids of the monitors on the screen now: the primary monitor first, then the others from
    // left to right and top to bottom. A monitor that leaves is no longer listed but keeps its
    // label and its capturer's holders; one that comes, for the first time or again, is
    // announced by capturerReady. Any thread.
    QList<int> allCapturer();
    // The monitor's shared capturer, made on the first acquisition; null for an unknown id or a
    // monitor that is not on the screen. Any thread.
    QSharedPointer<IDeskCapture> acquireCapturer(int capIdx);
    // One acquisition less; at none the manager lets its pointer go. Any thread.
    void releaseCapturer(int capIdx);
    // The current capturer without counting (may be null).
    QSharedPointer<IDeskCapture> capturer(int capIdx);
    // The monitor's label ("1", "2", ...); a null string for an unknown id.
    QString capturerDesc(int capIdx);
    // The monitor as last seen on the screen: its output name, rectangle and whether it is the
    // primary one; an empty name for an unknown id. Any thread.
    MonitorGeometry monitorInfo(int capIdx);
    // How log lines name a monitor: its output name beside its id. Any thread.
    QString monitorText(int capIdx);

    // The monitors in list order: the primary first, then by position.
    static QList<MonitorGeometry> inListOrder(QList<MonitorGeometry> monitors);

    // The capture mode kept in the configuration, clamped to the modes there are (0 when absent
    // or not a number).
    static int savedCaptureMode();

    static constexpr int kModeCount = 3;
    static constexpr const char *kOptionProperty = "com.glimora.runtime.options.deskCaptureOption";
    // Set by the program before the first instance() when its X server is Xwayland: the screen
    // is then seen through the desktop's screen-cast portal.
    static constexpr const char *kWaylandSessionProperty = "com.glimora.runtime.waylandSession";
    // Whether this run captures through the screen-cast portal.
    bool capturesThroughPortal() const { return m_portal; }
    // Whether the desktop sends some monitor's picture in buffers screen sync cannot read
    // (graphics memory only). Main thread.
    bool screenUnreadable() const { return !m_unreadable.isEmpty(); }
    // Whether some monitor's stream brought no picture within a while of a granted share. Main
    // thread.
    bool screenWithoutPicture() const { return !m_withoutPicture.isEmpty(); }

Q_SIGNALS:
    void capturerReady(qintptr capIdx);
    void capturerFailed(qintptr capIdx);
    // The monitors on the screen, their order or the primary one changed; through the portal,
    // also any change of the screen's monitors, shared or not.
    void monitorsChanged();
    // screenUnreadable() changed. Main thread.
    void screenUnreadableChanged(bool unreadable);
    // screenWithoutPicture() changed. Main thread.
    void screenWithoutPictureChanged(bool withoutPicture);

private:
    struct CapturerEntry {
        CaptureContext context;
        QSharedPointer<IDeskCapture> capturer;
        int refCount = 0;
        bool present = false; // on the screen now
        bool primary = false;
    };
    struct LayoutChange {
        QList<int> arrived; // new or back on the screen, in list order
        bool changed = false;
    };

    explicit DeskDuplManager(QObject *parent = nullptr);
    void load();
    // Main thread: takes the monitors on the screen now. New ones get an entry (and a label, in
    // list order), those gone are marked away, the list is ordered anew.
    LayoutChange updateMonitors(const QList<MonitorGeometry> &monitors);
    void onScreenEvents();
    // The monitors on the screen now that are offered; the portal learns of every one.
    QList<MonitorGeometry> screenMonitors();
    // On a Wayland desktop only the monitors the user shared are offered.
    QList<MonitorGeometry> offered(const QList<MonitorGeometry> &monitors) const;
    void onPortalChanged();
    // Main thread only: the one place where capturers are made, so a monitor never gets two.
    QSharedPointer<IDeskCapture> acquireOnManagerThread(int capIdx);
    QSharedPointer<IDeskCapture> makeCapturer(const CaptureContext &context);
    void saveCaptureMode();
    void setUnreadable(int monitor, bool unreadable);
    void setWithoutPicture(int monitor, bool withoutPicture);
    // Marks the monitor in or out of the set; true when the set's being empty changed.
    static bool markMonitor(QSet<int> &monitors, int monitor, bool in);
    static QString monitorDesc(int monitor);

    QString m_displayName;
    QMap<int, CapturerEntry> m_capturers;
    QList<int> m_order; // the ids of the monitors on the screen, in list order
    // Main thread: the connection on which the server reports changes of the screen's layout.
    XcbDisplay m_screen;
    QSocketNotifier *m_screenNotifier = nullptr;
    bool m_isWinRTCaptureFirst = false;
    bool m_portal = false;
    DeskCaptureOption *m_option = nullptr;
    QMutex m_mutex;             // guards m_capturers and m_order
    QSet<int> m_unreadable;     // main thread: the monitors whose pictures cannot be read
    QSet<int> m_withoutPicture; // main thread: the monitors whose streams brought no picture
};
