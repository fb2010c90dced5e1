#pragma once

#include "MutterScreenCast.h"

#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <memory>

class IDeskCapture;
class PipeWireShare;

// A headless GNOME desktop on Wayland (mutter with Xwayland, PipeWire, the desktop portal with
// its GNOME back end), brought up by the test desktop script's gnome_desktop_start and stopped
// with the object (or with the test process: the script ends when its input closes).
class GnomeDesktop {
public:
    GnomeDesktop();
    ~GnomeDesktop();
    GnomeDesktop(const GnomeDesktop &) = delete;
    GnomeDesktop &operator=(const GnomeDesktop &) = delete;

    // False, with why in errors(), when it does not come up. sizes: one virtual monitor each,
    // side by side.
    bool start(const QStringList &sizes = {QStringLiteral("1920x1080")});
    QString errors();
    // The last lines each part of the desktop (mutter, the portal and its GNOME back end, the
    // bus, PipeWire) wrote to its log: what a failed wait on the desktop says.
    QString logTails(int lines = 20) const;
    // Every monitor drawn at that scale (mutter offers 1 and 2 for its virtual monitors), as the
    // user's display settings would, for this run of the desktop. False, with why in errors(),
    // when mutter did not take it.
    bool setScale(double scale);
    // One desktop for a whole test program (bringing GNOME up costs seconds), with mutter's
    // remote desktop open when asked; null, after a warning that says why, when it did not come
    // up.
    static std::unique_ptr<GnomeDesktop> startForSuite(bool remoteDesktop = false);

    // The environment of a program on this desktop: the test's own with the desktop's display,
    // bus, runtime folder and home.
    QProcessEnvironment environment() const;
    QString value(const QString &name) const { return m_values.value(name); }

    // Mutter's own remote desktop: sees the whole monitor and moves the pointer and presses keys
    // on it, as a user at the desktop would. False when it could not be set up.
    bool openRemoteDesktop();
    // The monitor as it is now (null until the first picture came).
    QImage screen();
    // Waits until the screen shows something other than before (the screen at the call).
    bool waitForChange(const QImage &before, int timeoutMs);
    void click(const QPoint &at);
    void key(quint32 keysym);
    QSize screenSize() const { return m_screenSize; }
    // A connection of our own to the desktop's PipeWire daemon, as the portal hands one out;
    // -1 when it cannot be made.
    int connectPipeWire() const;

private:
    QProcess m_process;
    QByteArray m_output;
    // Where the desktop's parts keep their logs.
    QString m_root;
    QMap<QString, QString> m_values;
    QDBusConnection m_bus;
    QString m_remotePath;
    // Mutter's view of the screen for the remote desktop; it stops with that desktop.
    std::unique_ptr<MutterScreenCast> m_cast;
    QSize m_screenSize;
    std::shared_ptr<PipeWireShare> m_share; // the test's own view of the screen
    QSharedPointer<IDeskCapture> m_capturer;
    // Takes the view's frames for as long as the view exists: a receiver that goes while the
    // view's thread is sending loses the slot of its connection (Qt 5.15), so it is made once.
    std::unique_ptr<QObject> m_viewReceiver;
    QImage m_newest;
    QImage m_screen;
};
