#pragma once

#include "FramelessMover.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class ControlPage;
class HomePage;
class QAction;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QSystemTrayIcon;
class QTimer;
class QToolButton;
class TrayAvailability;

// The program's only top-level window: a frameless window with its own title bar (logo, page
// and command buttons, the new-version button, minimise and close), the home and control pages
// below it, and a tray icon. Closing it hides it to the tray, or minimises it where the desktop
// has no tray to bring it back from; only the tray's exit entry ends the program. It decides
// nothing about controllers or effects: clicks become its signals.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    ControlPage *controlPage() const { return m_controlPage; }
    HomePage *homePage() const { return m_homePage; }
    bool isHomePageShown() const;
    void showNewVersionButton();
    void showHomePage();
    // Lays the window out at once, innermost first, instead of on the next turns of the event
    // loop; for a page whose panels were just put in, so that it is drawn whole.
    void layOutNow();
    // A line of its own below the pages, for what the user must know about this desktop; the
    // window takes the widget.
    void showNotice(QWidget *notice);
    // Whether the desktop has a tray for the icon now, from which a hidden window comes back.
    bool isTrayAvailable() const;

public Q_SLOTS:
    // Sets the style sheet on the application, whose sheet reaches the window as well.
    void applyStyleSheet(const QString &styleSheet);

Q_SIGNALS:
    void requestShowHelpDlg();
    void requestUpdateAppVersion();
    void allStrapOnOff(bool on);
    void settingsBtnTriggered();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool event(QEvent *event) override;

private Q_SLOTS:
    void onNewVersionBtnClicked();
    void onHomeButtonClicked();
    void on_pushButton_settings_clicked();
    void on_pushButton_help_clicked();
    void on_toolButton_min_clicked();
    void on_toolButton_close_clicked();
    void onAllOffBtnClicked();
    void onAllOnBtnClicked();
    void onTrayAvailabilityChanged(bool available);

private:
    void buildForm();
    void fitIntoScreen();
    void fitWherePlaced();
    // The window grows or shrinks with its notices' lines, so that they never take the pages'
    // room.
    void followNotices();
    void askSize(const QSize &size);
    void retranslateUi();
    void loadStyleSheet();
    void createTrayIcon();
    void tellThereIsNoTray();
    void publishWindow();

    FramelessMover m_mover;
    bool m_formBuilt = false;
    // Set while the desktop has yet to place a window that carries a notice.
    bool m_fitWherePlaced = false;
    QTimer *m_fitTimer = nullptr;
    int m_fitChecksLeft = 0;
    // The width the window chose when it first became shorter where placed, with the pages'
    // scroll bar beside them; -1 until then, for each notice anew.
    int m_fittedWidth = -1;
    int m_widthBeforeFit = 0; // as the notice came
    QList<QPointer<QWidget>> m_notices;
    int m_noticesHeight = 0; // what the notices added to the window's height
    // The height this window last asked of the desktop, which may not have carried it out yet;
    // -1 before the first.
    int m_askedHeight = -1;

    QLabel *m_logoLabel = nullptr;
    QLabel *m_versionLabel = nullptr;
    QPushButton *m_homeButton = nullptr;
    QPushButton *m_settingsButton = nullptr;
    QPushButton *m_helpButton = nullptr;
    QPushButton *m_offButton = nullptr;
    QPushButton *m_onButton = nullptr;
    QPushButton *m_newVersionBtn = nullptr;
    QToolButton *m_minButton = nullptr;
    QToolButton *m_closeButton = nullptr;
    QScrollArea *m_pageScroll = nullptr;
    QStackedWidget *m_stack = nullptr;
    HomePage *m_homePage = nullptr;
    ControlPage *m_controlPage = nullptr;

    QSystemTrayIcon *m_trayIcon = nullptr;
    TrayAvailability *m_trayAvailability = nullptr;
    bool m_trayAvailable = true;
    // The icon is a StatusNotifier item in a desktop's panel rather than an X11 tray icon.
    bool m_trayIconOnBus = false;
    bool m_toldThereIsNoTray = false;
    QAction *m_settingsAction = nullptr;
    QAction *m_exitAction = nullptr;
};
