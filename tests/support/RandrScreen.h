#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <xcb/randr.h>
#include <xcb/xcb.h>

// Changes the screen of a test's own X server through RandR, on a connection of its own, the way
// a desktop's display settings do: another resolution on a resizable nested server, the monitor
// switched off and on again on a virtual one.
class RandrScreen {
public:
    RandrScreen() = default;
    ~RandrScreen();
    RandrScreen(const RandrScreen &) = delete;
    RandrScreen &operator=(const RandrScreen &) = delete;

    bool open(const QString &displayName);
    void close();

    // One of the sizes the server offers; returns once the server has applied it.
    bool setSize(QSize size);
    // The first output's CRTC without outputs (the monitor leaves the screen), or with the
    // output and the mode it had again.
    bool setOutputEnabled(bool enabled);
    // One monitor of a virtual server as `xrandr --setmonitor` makes it.
    struct Monitor {
        QString name;
        QRect rect;
        bool primary = false;
    };
    // Replaces the monitors made so far by these: the first takes the first output (so the
    // server's own monitor of that output goes), the others cover no output. Returns once the
    // server has applied them.
    bool setMonitors(const QList<Monitor> &monitors);
    // Holds every other client's requests (a server grab) until release(): a request another
    // client sends meanwhile is carried out afterwards, on whatever the screen has become. Both
    // return once the server has done it.
    bool hold();
    void release();
    // The root window's size as the server now reports it.
    QSize rootSize() const;
    // Why the last call failed.
    QString error() const { return m_error; }

private:
    bool fail(const QString &why);

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = XCB_NONE;
    xcb_randr_crtc_t m_crtc = XCB_NONE;
    xcb_randr_mode_t m_mode = XCB_NONE;
    xcb_randr_output_t m_output = XCB_NONE;
    QString m_error;
};
