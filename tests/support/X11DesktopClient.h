#pragma once

#include <QImage>

#include <QRect>
#include <QString>
#include <QStringList>
#include <QVector>

#include <xcb/xcb.h>

// A second X client on the test display that looks at the desktop as a person does: the
// managed windows with their titles and places, the icons in the tray, and a mouse (XTest) to
// click them with. Titles are the windows' _NET_WM_NAME.
class X11DesktopClient {
public:
    struct Window {
        xcb_window_t id = XCB_WINDOW_NONE;
        QString title;
        QRect geometry; // on the screen
    };

    // On the test display, or on the display named (":<n>").
    explicit X11DesktopClient(const QString &display = QString());
    ~X11DesktopClient();
    X11DesktopClient(const X11DesktopClient &) = delete;
    X11DesktopClient &operator=(const X11DesktopClient &) = delete;

    bool isConnected() const;
    // A window manager runs on the display and has announced itself (EWMH).
    bool hasWindowManager();

    // The windows the window manager lists, and the one with the keyboard.
    QVector<Window> clientWindows();
    // The same from the bottom of the stack to its top.
    QVector<Window> stackedClientWindows();
    Window activeWindow();
    // The window that has the keyboard: none, or the root while the focus follows the pointer.
    xcb_window_t inputFocus();
    // The top-level windows that are shown, and their titles, on a display without a window
    // manager to list them.
    QVector<Window> shownTopLevelWindows();
    QStringList shownTopLevelTitles();
    // The first listed window with the title; no id when there is none.
    Window clientWindow(const QString &title);
    // The window manager keeps the window as an icon (ICCCM WM_STATE Iconic).
    bool isMinimised(xcb_window_t window);
    // What the window manager and the server hold of the window, for a failure to tell: its
    // WM_STATE, whether it is mapped and whether the manager lists it.
    QString describe(xcb_window_t window);
    // Asks the window to close, as the window manager does on Alt+F4 (WM_DELETE_WINDOW).
    void askToClose(xcb_window_t window);
    // Asks the window manager to bring the window up and give it the keyboard, as a click on its
    // task bar entry does (_NET_ACTIVE_WINDOW).
    void activate(xcb_window_t window);

    // A viewable window no larger than an icon whose WM_CLASS instance is the given name, below
    // the tray host's window: a program's tray icon.
    QRect trayIcon(const QString &instanceName);

    // What the screen shows in the rectangle; null when it cannot be read.
    QImage screenImage(const QRect &rect);

    // Moves the pointer there and clicks the button (1 left, 3 right); returns once the server
    // has taken it.
    void click(const QPoint &at, int button);

private:
    xcb_atom_t atom(const char *name);
    xcb_window_t windowProperty(xcb_window_t window, const char *name);
    QVector<Window> listedWindows(const char *list);
    QString textProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);
    QRect screenGeometry(xcb_window_t window);
    bool findIcon(xcb_window_t window, const QString &instanceName, bool inTray, QRect *found);
    void sync();
    void sendClientMessage(xcb_window_t to, xcb_window_t window, xcb_atom_t type,
                           const uint32_t (&data)[5], uint32_t eventMask);

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
};
