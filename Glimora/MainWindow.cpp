#include "MainWindow.h"

#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "ControlPage.h"
#include "GlimoraResources.h"
#include "HomePage.h"
#include "LanguageManager.h"
#include "LogManager.h"
#include "ScrollWheelGuard.h"
#include "TrayAvailability.h"
#include "TrayBusCalls.h"
#include "WindowPlacement.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QMoveEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <utility>

#include <log4cplus/loggingmacros.h>

namespace {
const QSize kInitialSize(1243, 875);
constexpr int kDragAreaHeight = 50;
constexpr int kMenuButtonMinHeight = 30;
constexpr int kSysButtonSize = 30;
const char *const kStyleSheetResource = ":/styles/default.qss";
const char *const kIconResource = ":/images/icon.png";
const char *const kMinimiseIcon = ":/images/min.png";
const char *const kQuitIcon = ":/images/quit.png";
const char *const kLogoStyle = "image: url(:/images/logo.png);";
const char *const kNewVersionStyle = "background-color: rgb(190, 0, 0);";
const char *const kSysButtonStyle = "QToolButton{\nborder-style: none;\n};";
// How often, and how many times, the window looks where the server has it after a notice made
// it grow: ten seconds, more than a busy desktop takes to place it.
constexpr int kFitCheckMs = 250;
constexpr int kFitChecks = 40;
const char *const kLogShortened = "[MainWindow]: The desktop placed the window %1 px past the "
                                  "screen's bottom edge; it is that much shorter now";
const char *const kMainWindowPointerProperty = "mainWindowPointer";
const char *const kLogShownFromTray = "The MainWindow has been displayed by clicking on the tray";

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QWidget(parent) {
    glimoraInitResources();
    // The saved language goes in before the form exists, so the form comes up translated.
    LanguageManager::instance()->applySavedLanguage();

    buildForm();
    loadStyleSheet();
    fitIntoScreen();

    m_stack->setCurrentWidget(m_homePage);
    m_newVersionBtn->hide();

    setWindowFlags(Qt::FramelessWindowHint);
    // Wherever a box or slider sits in the window, the wheel scrolls past it until it is
    // clicked.
    ScrollWheelGuard::guard(this);
    setWindowIcon(QIcon(QString::fromLatin1(kIconResource)));

    createTrayIcon();
    publishWindow();
    m_trayAvailability = new TrayAvailability(this);
    connect(m_trayAvailability, &TrayAvailability::availabilityChanged, this,
            &MainWindow::onTrayAvailabilityChanged);
    m_trayAvailable = m_trayAvailability->isAvailable();

    // Made before the application object connects its own handler to the same signal, so the
    // page switch happens first and the application then fills the control page.
    connect(m_homePage, &HomePage::controllerEntryOrdered, this,
            [this] { m_stack->setCurrentWidget(m_controlPage); });
}

MainWindow::~MainWindow() {
    // The icon leaves the notification area before the window goes.
    delete m_trayIcon;
    m_trayIcon = nullptr;
}

void MainWindow::buildForm() {
    setObjectName(QStringLiteral("MainWindow"));
    resize(kInitialSize);

    auto *outer = new QGridLayout(this);
    outer->setObjectName(QStringLiteral("gridLayout_3"));
    outer->setSpacing(1);
    outer->setContentsMargins(1, 5, 1, 1);

    auto *titleBar = new QGridLayout();
    titleBar->setObjectName(QStringLiteral("gridLayout_2"));
    titleBar->setSpacing(6);
    titleBar->setContentsMargins(5, 5, 5, 5);

    m_logoLabel = new QLabel(this);
    m_logoLabel->setObjectName(QStringLiteral("label_logo"));
    m_logoLabel->setMinimumSize(132, 20);
    m_logoLabel->setMaximumWidth(160);
    m_logoLabel->setStyleSheet(QString::fromLatin1(kLogoStyle));
    titleBar->addWidget(m_logoLabel, 0, 0);

    m_versionLabel = new QLabel(this);
    m_versionLabel->setObjectName(QStringLiteral("lab_ver"));
    m_versionLabel->setMargin(5);
    titleBar->addWidget(m_versionLabel, 0, 1);

    const auto menuButton = [this, titleBar](const char *name, int column) {
        auto *button = new QPushButton(this);
        button->setObjectName(QString::fromLatin1(name));
        button->setMinimumHeight(kMenuButtonMinHeight);
        // Set before the style sheet polishes the buttons: the sheet styles by this property.
        button->setProperty("class", QStringLiteral("MenuBtn"));
        titleBar->addWidget(button, 0, column);
        return button;
    };
    m_homeButton = menuButton("pushButton_home", 2);
    m_settingsButton = menuButton("pushButton_settings", 3);
    m_helpButton = menuButton("pushButton_help", 4);
    m_offButton = menuButton("pushButton_off", 5);
    m_onButton = menuButton("pushButton_on", 6);

    m_newVersionBtn = new QPushButton(this);
    m_newVersionBtn->setObjectName(QStringLiteral("newVersionBtn"));
    m_newVersionBtn->setStyleSheet(QString::fromLatin1(kNewVersionStyle));
    titleBar->addWidget(m_newVersionBtn, 0, 7);

    titleBar->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 8);

    const auto sysButton = [this, titleBar](const char *name, const char *icon, int column) {
        auto *button = new QToolButton(this);
        button->setObjectName(QString::fromLatin1(name));
        button->setFixedSize(kSysButtonSize, kSysButtonSize);
        button->setIcon(QIcon(QString::fromLatin1(icon)));
        button->setIconSize(QSize(kSysButtonSize, kSysButtonSize));
        button->setStyleSheet(QString::fromLatin1(kSysButtonStyle));
        titleBar->addWidget(button, 0, column);
        return button;
    };
    m_minButton = sysButton("toolButton_min", kMinimiseIcon, 9);
    m_closeButton = sysButton("toolButton_close", kQuitIcon, 10);
    outer->addLayout(titleBar, 0, 0, 1, 2);

    // The pages scroll when the screen is too small for the whole window; on a screen that
    // holds the window the scroll area shows the pages exactly as they are.
    auto *pageScroll = new QScrollArea(this);
    m_pageScroll = pageScroll;
    pageScroll->setObjectName(QStringLiteral("pageScrollArea"));
    pageScroll->setFrameShape(QFrame::NoFrame);
    pageScroll->setWidgetResizable(true);
    auto *pageArea = new QWidget(pageScroll);
    pageArea->setObjectName(QStringLiteral("widget"));
    auto *pageLayout = new QGridLayout(pageArea);
    pageLayout->setObjectName(QStringLiteral("gridLayout"));
    pageLayout->setSpacing(0);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(pageArea);
    m_stack->setObjectName(QStringLiteral("mainStackedWidget"));
    m_homePage = new HomePage(m_stack);
    m_homePage->setObjectName(QStringLiteral("homePage"));
    m_controlPage = new ControlPage(m_stack);
    m_controlPage->setObjectName(QStringLiteral("controlPage"));
    m_stack->addWidget(m_homePage);
    m_stack->addWidget(m_controlPage);
    m_stack->setCurrentIndex(0);
    pageLayout->addWidget(m_stack, 0, 0);
    // Only the page shown asks for room. The home page's large minimum would otherwise make the
    // control page scroll as a whole on a small screen, with its own scroll bar out of sight.
    const auto onlyTheShownPageAsksForRoom = [this] {
        for (int i = 0; i < m_stack->count(); ++i) {
            QWidget *page = m_stack->widget(i);
            const QSizePolicy::Policy policy =
                page == m_stack->currentWidget() ? QSizePolicy::Preferred : QSizePolicy::Ignored;
            page->setSizePolicy(policy, policy);
        }
    };
    onlyTheShownPageAsksForRoom();
    connect(m_stack, &QStackedWidget::currentChanged, this, onlyTheShownPageAsksForRoom);
    pageScroll->setWidget(pageArea);
    outer->addWidget(pageScroll, 1, 0, 1, 2);

    m_formBuilt = true;
    retranslateUi();

    connect(m_homeButton, &QPushButton::clicked, this, &MainWindow::onHomeButtonClicked);
    connect(m_newVersionBtn, &QPushButton::clicked, this, &MainWindow::onNewVersionBtnClicked);
    connect(m_offButton, &QPushButton::clicked, this, &MainWindow::onAllOffBtnClicked);
    connect(m_onButton, &QPushButton::clicked, this, &MainWindow::onAllOnBtnClicked);
    connect(m_settingsButton, &QPushButton::clicked, this,
            &MainWindow::on_pushButton_settings_clicked);
    connect(m_helpButton, &QPushButton::clicked, this, &MainWindow::on_pushButton_help_clicked);
    connect(m_minButton, &QToolButton::clicked, this, &MainWindow::on_toolButton_min_clicked);
    connect(m_closeButton, &QToolButton::clicked, this, &MainWindow::on_toolButton_close_clicked);
}

void MainWindow::showNotice(QWidget *notice) {
    auto *outer = static_cast<QGridLayout *>(layout());
    outer->addWidget(notice, outer->rowCount(), 0, 1, 2);
    // Where a fit starts from, before the notice's lines come.
    m_widthBeforeFit = width();
    m_fittedWidth = -1;
    m_notices.append(notice);
    followNotices();
    m_fitWherePlaced = true;
    // The desktop may have placed the window before the notice made it grow, and on a busy
    // Xwayland desktop Qt can miss the notice of the last placement: for a while the window looks
    // where the server has it, whether or not Qt reports a move.
    m_fitChecksLeft = kFitChecks;
    if (m_fitTimer == nullptr) {
        m_fitTimer = new QTimer(this);
        m_fitTimer->setInterval(kFitCheckMs);
        connect(m_fitTimer, &QTimer::timeout, this, [this] {
            if (!m_fitWherePlaced || --m_fitChecksLeft <= 0) {
                m_fitTimer->stop();
            }
            if (m_fitWherePlaced && isVisible()) {
                fitWherePlaced();
            }
        });
    }
    m_fitTimer->start();
    if (isVisible()) {
        fitWherePlaced();
    }
}

void MainWindow::moveEvent(QMoveEvent *event) {
    QWidget::moveEvent(event);
    // Until the user takes the window, a move is the desktop placing it. Not only the first: on a
    // busy machine Qt can report where it asked for the window before the desktop's placement
    // arrives.
    if (m_fitWherePlaced && isVisible()) {
        fitWherePlaced();
    }
}

void MainWindow::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The desktop may carry out an earlier size asked for after the window was fitted.
    if (m_fitWherePlaced && isVisible()) {
        fitWherePlaced();
    }
}

bool MainWindow::event(QEvent *event) {
    const bool handled = QWidget::event(event);
    // A notice that shows, hides or gets another text asks the window for a new layout.
    if (event->type() == QEvent::LayoutRequest && !m_notices.isEmpty()) {
        followNotices();
    }
    return handled;
}

void MainWindow::followNotices() {
    // The notices' height alone: a notice measured once when it came, with the text of that
    // moment, or a button that has no height for a width and showed later, took its line from
    // the pages, which then scrolled both ways (the scroll bar's width made them too narrow).
    const QLayout *outer = layout();
    const QMargins margins = outer->contentsMargins();
    const int lineWidth = width() - margins.left() - margins.right();
    int wanted = 0;
    for (const QPointer<QWidget> &notice : qAsConst(m_notices)) {
        if (notice.isNull() || notice->isHidden()) {
            continue;
        }
        const int needed = notice->hasHeightForWidth() ? notice->heightForWidth(lineWidth)
                                                       : notice->sizeHint().height();
        wanted += std::max(needed, notice->minimumSizeHint().height()) + outer->spacing();
    }
    const int grow = wanted - std::exchange(m_noticesHeight, wanted);
    if (grow == 0) {
        return;
    }
    // The window grows by the lines rather than making the pages scroll, where the screen has
    // the room. It grows from the height it last asked for: on a busy desktop the window reports
    // an earlier size for a moment while the desktop catches up with the later ones, and growing
    // from that would lose or add a notice's lines for good.
    askSize(QSize(width(), (m_askedHeight >= 0 ? m_askedHeight : height()) + grow));
    fitIntoScreen();
}

void MainWindow::askSize(const QSize &size) {
    m_askedHeight = size.height();
    resize(size);
}

void MainWindow::fitWherePlaced() {
    // A desktop places a window with room for its own frame and shadow around it, so a window
    // nearly as tall as the screen, made taller by a notice, can end up reaching past the bottom
    // edge where the desktop put it (weston at 1400 x 950: 35 px, with the notice's last line).
    // It becomes as much shorter as it reaches past; its pages scroll then.
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect available = screen->availableGeometry();
    // The contents where the server has them: the desktop's frame and shadow may reach past the
    // edge, the window's last line may not.
    const QRect placed = WindowPlacement::contentsOnScreen(this);
    const int below = placed.bottom() - available.bottom();
    // A width reported later than the one chosen is a late report while the fit is checked;
    // after that it is the user's or the desktop's doing (maximised, tiled) and stays.
    const bool lateWidth = m_fittedWidth >= 0 && width() != m_fittedWidth &&
                           m_fitTimer != nullptr && m_fitTimer->isActive();
    if (below <= 0 && !lateWidth) {
        return;
    }
    if (m_fittedWidth < 0) {
        // The pages scroll up and down from now on, their scroll bar beside them: the window is
        // as wide as the pages need beside the bar, and no narrower than it was as the notice
        // came. Worked out once, from what the pages need: while a notice's lines come the bar
        // shows for a moment, and on a busy desktop the width reported lags behind the one asked
        // for, so neither says whether the bar's width is already in (the window ended a bar
        // narrower, scrolling both ways, or a bar wider).
        const QWidget *pages = m_pageScroll->widget();
        const int pagesWidth =
            pages->minimumWidth() > 0 ? pages->minimumWidth() : pages->minimumSizeHint().width();
        const int needed = (width() - m_pageScroll->width()) + 2 * m_pageScroll->frameWidth() +
                           pagesWidth + m_pageScroll->verticalScrollBar()->sizeHint().width();
        m_fittedWidth =
            std::min(std::max(m_widthBeforeFit, needed), available.right() - placed.left() + 1);
    }
    askSize(QSize(m_fittedWidth, height() - std::max(below, 0)));
    if (below > 0) {
        qInfo().noquote() << QString::fromLatin1(kLogShortened).arg(below);
    }
}

void MainWindow::fitIntoScreen() {
    // A screen smaller than the window (a 1366 x 768 laptop) gets a window that fits its free
    // area, at its top, so nothing is cut off; larger screens keep the window as it is.
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect available = screen->availableGeometry();
    if (width() <= available.width() && height() <= available.height()) {
        return;
    }
    QSize fitted = size();
    if (fitted.height() > available.height()) {
        // The pages scroll up and down then; their scroll bar takes its width beside them rather
        // than from them, which would make them scroll sideways as well.
        fitted.rwidth() += m_pageScroll->verticalScrollBar()->sizeHint().width();
    }
    askSize(fitted.boundedTo(available.size()));
    move(available.left() + (available.width() - width()) / 2, available.top());
}

void MainWindow::retranslateUi() {
    // The window's title stays "Glimora" in every language: a second start finds the running
    // program by it.
    setWindowTitle(tr("Glimora"));
    m_homeButton->setText(tr("首页"));
    m_homeButton->setShortcut(QKeySequence(tr("Alt+H")));
    m_settingsButton->setText(tr("设置"));
    m_settingsButton->setShortcut(QKeySequence(tr("Alt+S")));
    m_helpButton->setText(tr("帮助"));
    m_helpButton->setShortcut(QKeySequence(tr("Alt+E")));
    m_offButton->setText(tr("全关"));
    m_offButton->setShortcut(QKeySequence(tr("Alt+N")));
    m_onButton->setText(tr("全开"));
    m_onButton->setShortcut(QKeySequence(tr("Alt+O")));
    m_newVersionBtn->setText(tr("new"));
    if (m_settingsAction != nullptr) {
        m_settingsAction->setText(tr("设置"));
        m_exitAction->setText(tr("退出"));
    }
}

void MainWindow::loadStyleSheet() {
    QFile file(QString::fromLatin1(kStyleSheetResource));
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical() << "[MainWindow]: Failed to open the styleSheet file " << file.errorString();
        return;
    }
    const QString styleSheet = QString::fromUtf8(file.readAll());
    file.close();
    applyStyleSheet(styleSheet);
}

void MainWindow::applyStyleSheet(const QString &styleSheet) {
    // The application's sheet reaches the window too: a second copy on the window was parsed
    // and kept once more.
    qApp->setStyleSheet(styleSheet);
}

void MainWindow::createTrayIcon() {
    // The window's own icon: one decoded copy of the picture serves both.
    m_trayIcon = new QSystemTrayIcon(windowIcon(), this);
    auto *menu = new QMenu(this);
    m_settingsAction = new QAction(tr("设置"), this);
    m_exitAction = new QAction(tr("退出"), this);
    menu->addAction(m_settingsAction);
    menu->addSeparator();
    menu->addAction(m_exitAction);

    connect(m_settingsAction, &QAction::triggered, this, [this] {
        showNormal();
        Q_EMIT settingsBtnTriggered();
        LOG4CPLUS_INFO(Loggers::usrOptions(), kLogShownFromTray);
    });
    connect(m_exitAction, &QAction::triggered, qApp, [] {
        QCoreApplication::quit();
        LOG4CPLUS_INFO(Loggers::usrOptions(),
                       "The Application has been requested to exit by clicking on the tray");
    });
    m_trayIcon->setContextMenu(menu);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // A panel's tray reports a click on the icon as its one activation and never a
                // double click. An X11 tray reports the press of every click, the first of a
                // double click's too, so there a single click must not open the window.
                const bool opens = reason == QSystemTrayIcon::DoubleClick ||
                                   (reason == QSystemTrayIcon::Trigger && m_trayIconOnBus);
                if (!opens) {
                    return;
                }
                showNormal();
                LOG4CPLUS_INFO(Loggers::usrOptions(), kLogShownFromTray);
            });
    m_trayIcon->setVisible(true);
    // Qt gives the icon a bus connection of its own only when it is a StatusNotifier item.
    m_trayIconOnBus = !TrayBusCalls::bound().isEmpty();
}

bool MainWindow::isTrayAvailable() const {
    return m_trayAvailable;
}

void MainWindow::onTrayAvailabilityChanged(bool available) {
    m_trayAvailable = available;
    // A window in a tray that has gone could no longer be found.
    if (!available && isHidden()) {
        showMinimized();
        tellThereIsNoTray();
    }
}

void MainWindow::tellThereIsNoTray() {
    if (std::exchange(m_toldThereIsNoTray, true)) {
        return;
    }
    // Without a parent: a dialog of a minimised window would go to the task bar with it.
    auto *box = new QMessageBox(
        QMessageBox::Information, tr("Glimora"),
        tr("这个桌面没有系统托盘：窗口已最小化到任务栏，Glimora 仍在运行。"), QMessageBox::Ok);
    box->setObjectName(QStringLiteral("noTrayMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // It only tells: the window stays usable, and closable, while it is up.
    box->setWindowModality(Qt::NonModal);
    box->show();
}

void MainWindow::publishWindow() {
    // Readers turn the property back with qobject_cast; an address never fits an int on a
    // 64-bit system.
    qApp->setProperty(kMainWindowPointerProperty, QVariant::fromValue<QObject *>(this));

    // Asking for the handle creates the native window now, so it exists while hidden.
    ConfigurationManager *config = ConfigurationManager::instance();
    config->setGlobalValue(QString::fromLatin1(ConfigKeys::mainWindowHandler),
                           QString::number(static_cast<qulonglong>(winId())));
    config->saveGlobalValues();
}

bool MainWindow::isHomePageShown() const {
    return m_stack->currentWidget() == m_homePage;
}

void MainWindow::showNewVersionButton() {
    m_newVersionBtn->show();
}

void MainWindow::layOutNow() {
    const QList<QWidget *> widgets = findChildren<QWidget *>();
    // findChildren lists a widget before what it holds: backwards, each layout is done before
    // the one that places it.
    for (auto widget = widgets.crbegin(); widget != widgets.crend(); ++widget) {
        if (QLayout *inner = (*widget)->layout(); inner != nullptr && (*widget)->isVisible()) {
            inner->activate();
        }
    }
    if (layout() != nullptr) {
        layout()->activate();
    }
}

void MainWindow::showHomePage() {
    m_stack->setCurrentWidget(m_homePage);
}

void MainWindow::onNewVersionBtnClicked() {
    QMessageBox box;
    box.setIcon(QMessageBox::Question);
    box.setText(tr("检测到新版本，是否下载最新安装包？"));
    QPushButton *yes = box.addButton(tr("是"), QMessageBox::AcceptRole);
    box.setDefaultButton(yes);
    QPushButton *no = box.addButton(tr("否"), QMessageBox::RejectRole);
    box.setEscapeButton(no);
    box.exec();
    if (box.clickedButton() != yes) {
        return;
    }
    qInfo() << "The user has reqeusted an update";
    m_newVersionBtn->hide();
    Q_EMIT requestUpdateAppVersion();
}

void MainWindow::onHomeButtonClicked() {
    showHomePage();
}

void MainWindow::on_pushButton_settings_clicked() {
    Q_EMIT settingsBtnTriggered();
}

void MainWindow::on_pushButton_help_clicked() {
    Q_EMIT requestShowHelpDlg();
}

void MainWindow::on_toolButton_min_clicked() {
    showMinimized();
    m_trayIcon->setVisible(true);
    LOG4CPLUS_INFO(Loggers::usrOptions(), "The MainWindow has been hidden");
}

void MainWindow::on_toolButton_close_clicked() {
    if (!isTrayAvailable()) {
        // Hidden, it could not be found again: no tray would bring it back.
        showMinimized();
        tellThereIsNoTray();
        return;
    }
    hide();
    m_trayIcon->setVisible(true);
}

void MainWindow::onAllOffBtnClicked() {
    Q_EMIT allStrapOnOff(false);
}

void MainWindow::onAllOnBtnClicked() {
    Q_EMIT allStrapOnOff(true);
}

void MainWindow::mousePressEvent(QMouseEvent *event) {
    // Where the user puts the window is theirs: it is no longer fitted where it lands.
    m_fitWherePlaced = false;
    if (event->button() == Qt::LeftButton && event->pos().y() <= kDragAreaHeight &&
        m_mover.press(this, event->globalPos())) {
        event->accept();
        return;
    }
    event->ignore();
}

void MainWindow::mouseMoveEvent(QMouseEvent *event) {
    if ((event->buttons() & Qt::LeftButton) && m_mover.move(this, event->globalPos())) {
        event->accept();
        return;
    }
    event->ignore();
}

void MainWindow::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && m_mover.release(this, event->globalPos())) {
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void MainWindow::closeEvent(QCloseEvent *event) {
    // Closing never ends the program: the window goes to the tray, or to the task bar.
    on_toolButton_close_clicked();
    event->ignore();
}

void MainWindow::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LocaleChange) {
        const QString name = QLocale::system().name();
        const int cut = name.lastIndexOf(QLatin1Char('_'));
        LanguageManager::instance()->setLanguage(cut < 0 ? QString() : name.left(cut));
    } else if (event->type() == QEvent::LanguageChange && m_formBuilt) {
        retranslateUi();
    }
    QWidget::changeEvent(event);
}
