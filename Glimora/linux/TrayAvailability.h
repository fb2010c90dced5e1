#pragma once

#include <QObject>

class QScreen;

// Whether the desktop has a notification area for the tray icon, followed while the program
// runs. Qt answers the question afresh each time it is asked but says nothing when the answer
// changes: an X11 tray comes and goes with the owner of its screen's selection, which Qt's X11
// platform follows and announces; a tray in a desktop's panel comes and goes on the session bus,
// with the StatusNotifier watcher's name and its host's announcements. Each of those asks Qt
// again.
class TrayAvailability : public QObject {
    Q_OBJECT
public:
    explicit TrayAvailability(QObject *parent = nullptr);

    bool isAvailable() const { return m_available; }

Q_SIGNALS:
    void availabilityChanged(bool available);

private Q_SLOTS:
    // Connected by name: the X11 platform's signal is known only by its signature.
    void onTrayWindowChanged(QScreen *screen);
    void recheck();

private:
    bool m_available = false;
};
