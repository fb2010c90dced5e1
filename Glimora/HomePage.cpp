#include "HomePage.h"

#include "AdPicture.h"
#include "GlimoraResources.h"
#include "ImageWidget.h"
#include "ScrollWheelGuard.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <QThreadPool>
#include <QToolButton>
#include <QUrl>

#include <algorithm>

namespace {
const QSize kPageSize(1241, 818);
const QSize kAdBoxSize(298, 798);
const QSize kProductPictureMinimum(915, 310);
const char *const kDefaultAdImage = ":/images/product00_h.png";
const char *const kConfigIcon = ":/images/settings.png";
const char *const kHeaderStyle = "QLabel{ color: white;background-color:transparent;font: 14px;"
                                 "background-color: rgb(51,51,51);}";
const char *const kProductPictureStyle = "border-image: url(:/images/product01_h.png);";
constexpr int kHeaderHeight = 30;
const char *const kPortNoticeName = "portAccessNotice";
const char *const kPortNoticeStyle =
    "QLabel{ color: rgb(255,196,64);background-color: rgb(51,51,51);"
    "font: 13px;padding: 6px;}";

constexpr int kButtonsPerRow = 6;
const QSize kDeviceButtonSize(110, 130);
const QSize kDeviceIconSize(100, 100);
constexpr int kNameEditorHeight = 22;
constexpr int kNameStripHeight = 18;
constexpr int kConfigButtonSize = 20;

const char *const kRoleProperty = "role";
const char *const kClassProperty = "class";
const char *const kControllerIdProperty = "controllerId";
const char *const kLeftPressProperty = "isLeftButtonPress";
const char *const kDeviceButtonRole = "deviceButton";
const char *const kNameEditRole = "deviceButtonNameEdit";
const char *const kAdBoxName = "ADBox1";

// Only web links leave the program through the advertisement box: the link comes from the
// network, and any other scheme would let it open local files or start other programs.
bool isWebLink(const QUrl &url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}
} // namespace

HomePage::HomePage(QWidget *parent)
    : QWidget(parent) {
    glimoraInitResources();
    buildForm();
    retranslateUi();
    m_adBox->installEventFilter(this);
    m_adBox->setImgFile(QString::fromLatin1(kDefaultAdImage));
}

HomePage::~HomePage() {
    releaseDeviceButtons();
}

void HomePage::buildForm() {
    setObjectName(QStringLiteral("HomePage"));
    resize(kPageSize);

    auto *top = new QGridLayout(this);
    top->setObjectName(QStringLiteral("gridLayout_4"));

    auto *adLayout = new QGridLayout();
    adLayout->setObjectName(QStringLiteral("gridLayout_61"));
    m_adBox = new ImageWidget(this);
    m_adBox->setObjectName(QString::fromLatin1(kAdBoxName));
    m_adBox->setFixedSize(kAdBoxSize);
    adLayout->addWidget(m_adBox, 0, 0);
    top->addLayout(adLayout, 0, 0, 2, 1);

    auto *devicesLayout = new QGridLayout();
    devicesLayout->setObjectName(QStringLiteral("gridLayout_26"));
    devicesLayout->setSpacing(0);
    m_devicesHeader = new QLabel(this);
    m_devicesHeader->setObjectName(QStringLiteral("label_3"));
    m_devicesHeader->setFixedHeight(kHeaderHeight);
    m_devicesHeader->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_devicesHeader->setStyleSheet(QString::fromLatin1(kHeaderStyle));
    devicesLayout->addWidget(m_devicesHeader, 1, 0, 1, 2);
    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setObjectName(QStringLiteral("controllerButtonScrollArea"));
    m_scrollArea->setStyleSheet(QStringLiteral("border-style: none;"));
    m_scrollArea->setWidgetResizable(true);
    ScrollWheelGuard::guard(m_scrollArea);
    m_devicesContainer = new QWidget();
    m_devicesContainer->setObjectName(QStringLiteral("devicesContainer"));
    auto *emptyGrid = new QGridLayout(m_devicesContainer);
    emptyGrid->setObjectName(QStringLiteral("gridLayout_8"));
    m_scrollArea->setWidget(m_devicesContainer);
    devicesLayout->addWidget(m_scrollArea, 2, 0);
    devicesLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 2,
                           1);
    // Names in it come from the system (user and group names): shown as they are, never as
    // markup.
    m_portNotice = new QLabel(this);
    m_portNotice->setObjectName(QString::fromLatin1(kPortNoticeName));
    m_portNotice->setTextFormat(Qt::PlainText);
    m_portNotice->setWordWrap(true);
    m_portNotice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_portNotice->setStyleSheet(QString::fromLatin1(kPortNoticeStyle));
    m_portNotice->hide();
    devicesLayout->addWidget(m_portNotice, 3, 0, 1, 2);
    top->addLayout(devicesLayout, 0, 1);

    auto *productLayout = new QGridLayout();
    productLayout->setObjectName(QStringLiteral("gridLayout_35"));
    m_productHeader = new QLabel(this);
    m_productHeader->setObjectName(QStringLiteral("label_2"));
    m_productHeader->setFixedHeight(kHeaderHeight);
    m_productHeader->setStyleSheet(QString::fromLatin1(kHeaderStyle));
    productLayout->addWidget(m_productHeader, 1, 0, 1, 2);
    m_productPicture = new QWidget(this);
    m_productPicture->setObjectName(QStringLiteral("widget_01"));
    m_productPicture->setMinimumSize(kProductPictureMinimum);
    productLayout->addWidget(m_productPicture, 2, 0, 1, 2);
    productLayout->addItem(new QSpacerItem(40, 0, QSizePolicy::Expanding, QSizePolicy::Minimum), 3,
                           0);
    top->addLayout(productLayout, 1, 1);

    top->setRowStretch(0, 1);
    top->setRowStretch(1, 1);
    top->setColumnStretch(0, 4);
    top->setColumnStretch(1, 7);
}

void HomePage::retranslateUi() {
    m_devicesHeader->setText(tr("灯光设备"));
    m_productHeader->setText(QString());
    showPortRefusals();
}

void HomePage::setPortRefusals(const QList<SerialPortAccess::Refusal> &refusals) {
    m_portRefusals = refusals;
    showPortRefusals();
}

void HomePage::showPortRefusals() {
    QStringList lines;
    for (const SerialPortAccess::Refusal &refusal : qAsConst(m_portRefusals)) {
        switch (refusal.remedy) {
        case SerialPortAccess::Remedy::JoinGroup:
            lines << tr("无法打开串口 %1：当前用户没有读写权限。设备属于“%2”组：请把用户 %3 "
                        "加入该组（以 root 身份运行：usermod -aG %2 %3），然后注销并重新登录。")
                         .arg(refusal.port, refusal.group, refusal.user);
            break;
        case SerialPortAccess::Remedy::NewLogin:
            lines << tr("无法打开串口 %1：当前用户没有读写权限。用户 %3 已是设备所属“%2”组的成员，"
                        "但本次登录早于加入该组：请注销并重新登录。")
                         .arg(refusal.port, refusal.group, refusal.user);
            break;
        case SerialPortAccess::Remedy::AskAdministrator:
            lines << tr("无法打开串口 %1：当前用户没有读写权限。没有可加入的组能读写该设备（%2:%3，"
                        "权限 %4），加入组也无济于事：请管理员修改设备的权限（例如用 udev 规则）。")
                         .arg(refusal.port, refusal.owner, refusal.group, refusal.mode);
            break;
        case SerialPortAccess::Remedy::CloseOtherProgram:
            lines << tr("串口 %1 正被另一个程序独占使用：请关闭该程序，或拔下设备后重新插上。")
                         .arg(refusal.port);
            break;
        }
    }
    m_portNotice->setText(lines.join(QLatin1Char('\n')));
    m_portNotice->setVisible(!lines.isEmpty());
}

void HomePage::changeEvent(QEvent *event) {
    if (event->type() == QEvent::LanguageChange) {
        retranslateUi();
    }
    QWidget::changeEvent(event);
}

void HomePage::showEvent(QShowEvent *event) {
    // The style sheet decodes its picture as soon as the widget is polished, which the page's
    // stack does at construction even while the window stays in the tray. Given at the first
    // show, the picture is there for the first paint all the same.
    if (m_productPicture->styleSheet().isEmpty()) {
        m_productPicture->setStyleSheet(QString::fromLatin1(kProductPictureStyle));
    }
    QWidget::showEvent(event);
}

void HomePage::releaseDeviceButtons() {
    // A list may be replaced while one of its buttons is still inside its click (the handler
    // runs a dialog with its own event loop, and devices come and go meanwhile). The old
    // buttons are therefore cut off and hidden now and deleted once control is back in the
    // event loop.
    for (const DeviceEntry &entry : qAsConst(m_devices)) {
        QToolButton *button = entry.button.data();
        button->removeEventFilter(this);
        if (entry.nameEdit) {
            entry.nameEdit->removeEventFilter(this);
        }
        disconnect(button, nullptr, this, nullptr);
        if (entry.configBtn) {
            disconnect(entry.configBtn, nullptr, this, nullptr);
        }
        button->hide();
    }
    m_devices.clear();
}

HomePage::DeviceEntry HomePage::makeDeviceEntry(const QString &id, const DeviceModel &model) {
    QSharedPointer<QToolButton> button(new QToolButton(m_devicesContainer), &QObject::deleteLater);
    button->setIcon(model.icon);
    button->setIconSize(kDeviceIconSize);
    button->setFixedSize(kDeviceButtonSize);
    button->setText(model.name);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setProperty(kClassProperty, QStringLiteral("DeviceButton"));
    button->setProperty(kRoleProperty, QString::fromLatin1(kDeviceButtonRole));
    button->installEventFilter(this);

    auto *nameEdit = new QLineEdit(button->text(), button.data());
    nameEdit->setGeometry(0, button->height() - kNameEditorHeight, button->width(),
                          kNameEditorHeight);
    nameEdit->setAlignment(Qt::AlignCenter);
    nameEdit->hide();
    nameEdit->installEventFilter(this);
    nameEdit->setProperty(kRoleProperty, QString::fromLatin1(kNameEditRole));
    nameEdit->setProperty(kClassProperty, QStringLiteral("DeviceRenameEditor"));

    button->setProperty(kControllerIdProperty, id);

    auto *configBtn = new QToolButton(button.data());
    configBtn->hide();
    configBtn->setIcon(QIcon(QString::fromLatin1(kConfigIcon)));
    configBtn->setIconSize(QSize(kConfigButtonSize, kConfigButtonSize));
    configBtn->setFixedSize(kConfigButtonSize, kConfigButtonSize);
    configBtn->setStyleSheet(QStringLiteral("background-color: transparent;"));
    connect(configBtn, &QToolButton::clicked, this,
            [this, id] { Q_EMIT controllerOptOrdered(id); });

    connect(button.data(), &QToolButton::clicked, this,
            [this, id] { Q_EMIT controllerEntryOrdered(id); });
    return DeviceEntry{model, button, nameEdit, configBtn};
}

void HomePage::setControllerList(const QHash<QString, DeviceModel> &ctls) {
    // A strip comes or goes while a name is typed on another: that button stays as it is, so
    // the editor keeps its text, cursor and focus, and Return still saves the name.
    QHash<QString, DeviceEntry> editing;
    for (auto it = m_devices.begin(); it != m_devices.end();) {
        if (ctls.contains(it.key()) && it->nameEdit && !it->nameEdit->isHidden()) {
            editing.insert(it.key(), it.value());
            it = m_devices.erase(it);
        } else {
            ++it;
        }
    }
    releaseDeviceButtons();
    delete m_devicesContainer->layout();
    auto *grid = new QGridLayout(m_devicesContainer);
    grid->setVerticalSpacing(20);
    grid->setHorizontalSpacing(10);

    // A hash yields its entries in an order of its own, seeded anew by every process: the
    // buttons follow the ids instead, which stay with a device across replugs, restarts and
    // renames, so a button is where it was the last time.
    QStringList ids = ctls.keys();
    std::sort(ids.begin(), ids.end());
    int n = 0;
    for (const QString &id : qAsConst(ids)) {
        const DeviceModel model = ctls.value(id);
        DeviceEntry entry;
        if (editing.contains(id)) {
            entry = editing.take(id);
            entry.model = model;
            entry.button->setIcon(model.icon);
            entry.button->setText(model.name);
            if (!model.configurable && entry.configBtn) {
                entry.configBtn->hide();
            }
        } else {
            entry = makeDeviceEntry(id, model);
        }
        grid->addWidget(entry.button.data(), n / kButtonsPerRow, n % kButtonsPerRow,
                        Qt::AlignLeft | Qt::AlignTop);
        entry.button->show();
        m_devices.insert(id, entry);
        ++n;
    }
    // Keep the buttons packed in the top left corner however many there are.
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Fixed, QSizePolicy::Expanding), 100, 0);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Expanding, QSizePolicy::Fixed), 0, 7);
}

void HomePage::setADBox1(const QString &imgFilename, const QString &clickUrl) {
    // Decoding takes as long as the picture is large, so it runs on a worker; only the picture
    // asked for last is shown. The result travels through the application object, which
    // outlives the workers, and reaches the page only if it still exists.
    const int request = ++m_adPictureRequest;
    const QPointer<HomePage> page(this);
    QThreadPool::globalInstance()->start([page, request, imgFilename, clickUrl] {
        const QImage image = AdPicture::load(imgFilename);
        QCoreApplication *app = QCoreApplication::instance();
        if (app == nullptr) {
            return;
        }
        QMetaObject::invokeMethod(
            app,
            [page, request, image, imgFilename, clickUrl] {
                if (page) {
                    page->showAdPicture(request, image, imgFilename, clickUrl);
                }
            },
            Qt::QueuedConnection);
    });
}

void HomePage::showAdPicture(int request, const QImage &image, const QString &imgFilename,
                             const QString &clickUrl) {
    if (request != m_adPictureRequest) {
        return;
    }
    if (image.isNull()) {
        qInfo() << "[HomePage]: Feilad to load AD iamge. path:" << imgFilename;
        return;
    }
    m_adBox->setImg(image);
    m_clickUrl = clickUrl;
    Q_EMIT adPictureShown(imgFilename);
}

bool HomePage::eventFilter(QObject *watched, QEvent *event) {
    if (watched->property(kRoleProperty).toString() == QLatin1String(kDeviceButtonRole)) {
        auto *button = qobject_cast<QToolButton *>(watched);
        return button != nullptr && deviceButtonEvent(button, event);
    }
    if (watched->property(kRoleProperty).toString() == QLatin1String(kNameEditRole)) {
        const bool commit = event->type() == QEvent::FocusOut ||
                            (event->type() == QEvent::KeyPress &&
                             (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Return ||
                              static_cast<QKeyEvent *>(event)->key() == Qt::Key_Enter));
        auto *editor = qobject_cast<QLineEdit *>(watched);
        if (commit && editor != nullptr) {
            commitName(editor);
            return true;
        }
    }
    if (watched == m_adBox && event->type() == QEvent::MouseButtonPress) {
        openClickUrl();
        return false;
    }
    return QWidget::eventFilter(watched, event);
}

bool HomePage::deviceButtonEvent(QToolButton *button, QEvent *event) {
    const QString id = button->property(kControllerIdProperty).toString();
    const auto entry = m_devices.constFind(id);
    if (entry == m_devices.constEnd() || entry->button.data() != button) {
        return false;
    }

    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        QRect nameStrip = button->rect();
        nameStrip.moveTop(button->height() - kNameStripHeight);
        if (mouse->button() != Qt::LeftButton || !nameStrip.contains(mouse->pos())) {
            return false;
        }
        const bool press = event->type() == QEvent::MouseButtonPress;
        button->setProperty(kLeftPressProperty, press);
        const QPointer<QLineEdit> editor = entry->nameEdit;
        if (!press && editor) {
            // A press above the strip may have left the button down; let it up unclicked.
            button->setDown(false);
            editor->setText(button->text());
            editor->show();
            // Taking the focus may commit another editor, whose handler may replace the list.
            editor->setFocus(Qt::OtherFocusReason);
        }
        return true;
    }
    case QEvent::Enter:
        if (entry->model.configurable && entry->configBtn) {
            entry->configBtn->setGeometry(button->width() - 1 - kConfigButtonSize, 0,
                                          kConfigButtonSize, kConfigButtonSize);
            entry->configBtn->show();
            entry->configBtn->raise();
        }
        return false;
    case QEvent::Leave:
        if (entry->model.configurable && entry->configBtn) {
            entry->configBtn->hide();
        }
        return false;
    default:
        return false;
    }
}

void HomePage::commitName(QLineEdit *editor) {
    // Hiding the focused editor sends it a focus-out, which commits once more from inside this
    // call; whichever commit compares second finds the names equal, so one rename emits once.
    editor->hide();
    auto *button = qobject_cast<QToolButton *>(editor->parentWidget());
    const QString name = editor->text();
    if (button == nullptr || name.isEmpty() || name == button->text()) {
        return;
    }
    button->setText(name);
    Q_EMIT controllerNameChanged(button->property(kControllerIdProperty).toString(), name);
}

void HomePage::openClickUrl() {
    // A link that is not a web link is not handed to the desktop at all; for the log it is a
    // link that could not be opened, like one the desktop turns down.
    const QUrl url(m_clickUrl, QUrl::TolerantMode);
    if (!isWebLink(url) || !QDesktopServices::openUrl(url)) {
        qInfo() << "[HomePage]: Failed to open url: " << m_clickUrl;
    }
}
