#pragma once

#include "CaptureContext.h"
#include "IDeskCapture.h"
#include "XcbDisplay.h"
#include "libglimora_export.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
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

    // Monitor ids: the primary monitor first, then the others from left to right and top to
    // bottom, then those no longer on the screen. A monitor that appears during the run is added
    // (and announced by capturerReady); none is ever removed. Any thread.
    QList<int> allCapturer();
    // The monitor's shared capturer, made on the first acquisition; null for an unknown id.
    // Any thread.
    QSharedPointer<IDeskCapture> acquireCapturer(int capIdx);
    // One acquisition less; at none the manager lets its pointer go. Any thread.
    void releaseCapturer(int capIdx);
    // The current capturer without counting (may be null).
    QSharedPointer<IDeskCapture> capturer(int capIdx);
    // The monitor's label ("1", "2", ...); a null string for an unknown id.
    QString capturerDesc(int capIdx);

    // The monitors in list order: the primary first, then by position.
    static QList<MonitorGeometry> inListOrder(QList<MonitorGeometry> monitors);

    // The capture mode kept in the configuration, clamped to the modes there are (0 when absent
    // or not a number).
    static int savedCaptureMode();

    static constexpr int kModeCount = 3;
    static constexpr const char *kOptionProperty = "com.glimora.runtime.options.deskCaptureOption";

Q_SIGNALS:
    void capturerReady(qintptr capIdx);
    void capturerFailed(qintptr capIdx);

private:
    struct CapturerEntry {
        CaptureContext context;
        QSharedPointer<IDeskCapture> capturer;
        int refCount = 0;
    };

    explicit DeskDuplManager(QObject *parent = nullptr);
    void load();
    // Main thread: new monitors get an entry (and a label, in list order), the list is ordered
    // anew. Returns the ids added.
    QList<int> addMonitors(const QList<MonitorGeometry> &monitors);
    void onScreenEvents();
    // Main thread only: the one place where capturers are made, so a monitor never gets two.
    QSharedPointer<IDeskCapture> acquireOnManagerThread(int capIdx);
    QSharedPointer<IDeskCapture> makeCapturer(const CaptureContext &context);
    void saveCaptureMode();
    static QString monitorDesc(int monitor);

    QString m_displayName;
    QMap<int, CapturerEntry> m_capturers;
    QList<int> m_order; // the ids of m_capturers in list order
    // Main thread: the connection on which the server reports changes of the screen's layout.
    XcbDisplay m_screen;
    QSocketNotifier *m_screenNotifier = nullptr;
    bool m_isWinRTCaptureFirst = false;
    DeskCaptureOption *m_option = nullptr;
    QMutex m_mutex; // guards m_capturers and m_order
};
