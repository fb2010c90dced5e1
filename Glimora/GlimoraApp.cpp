#include "GlimoraApp.h"

#include "AbsWorkerWidget.h"
#include "ConfigKeys.h"
#include "ConfigurationManager.h"
#include "ControlPage.h"
#include "ControllerConfigDialog.h"
#include "DeviceModel.h"
#include "DisplayLoss.h"
#include "HelpDialog.h"
#include "HelpDialogViewModel.h"
#include "HomePage.h"
#include "HotKeyEditWidget.h"
#include "IEffectWorker.h"
#include "LogManager.h"
#include "ServiceAddress.h"
#include "SettingsDialog.h"
#include "StartEnvironment.h"
#include "WorkGroupModel.h"
#include "WorkerModel.h"
#include "X11WindowManager.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QFileSystemWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <utility>

namespace {
const char *const kOpenTimeProperty = "runtime.openTime";
const QString kTimeFormat = QStringLiteral("yyyyMMddHHmmss");
constexpr int kDeferredDeleteRounds = 3;
const QString kStyleSheetPath = QStringLiteral("styles/default.qss");
const QString kConfigurableModel = QStringLiteral("GM5100");
const QString kModelDefaultsFile = QStringLiteral("controler_config/GMController.json");
const QString kScreenSyncGroup = QStringLiteral("com.glimora.screenSync");
constexpr int kPreviewStartLength = 200;
constexpr GM_RGB kPreviewColor{255, 0, 0};
constexpr float kBrightnessStep = 0.1f;
constexpr int kInstallerQuitDelayMs = 1000;

struct HotkeyDefault {
    const char *id;
    const char *name;
    const char *sequence;
};
// The display names are source texts, translated by the hotkey page.
const HotkeyDefault kHotkeys[] = {
    {"com_glimora_hotkey_turnOffOn", QT_TRANSLATE_NOOP("HotkeyDescription", "全开全关切换"),
     "ctrl+alt+shift+F10"},
    {"com_glimora_hotkey_nextEffect", QT_TRANSLATE_NOOP("HotkeyDescription", "切换到下一个模式"),
     "ctrl+alt+shift+right"},
    {"com_glimora_hotkey_preEffect", QT_TRANSLATE_NOOP("HotkeyDescription", "切换到上一个模式"),
     "ctrl+alt+shift+left"},
    {"com_glimora_hotkey_decreaseBrightness", QT_TRANSLATE_NOOP("HotkeyDescription", "降低亮度"),
     "ctrl+alt+shift+down"},
    {"com_glimora_hotkey_increaseBrightness", QT_TRANSLATE_NOOP("HotkeyDescription", "提升亮度"),
     "ctrl+alt+shift+up"},
};

// The models the defaults file describes. The controllers read the file themselves and log
// its faults; an unreadable file here only means that no model counts as described.
QSet<QString> readModelsWithDefaults() {
    QFile file(kModelDefaultsFile);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QStringList models = QJsonDocument::fromJson(file.readAll()).object().keys();
    return QSet<QString>(models.begin(), models.end());
}

} // namespace

GlimoraApp::GlimoraApp(QObject *parent)
    : QObject(parent)
    , m_modelsWithDefaults(readModelsWithDefaults()) {
    setProperty(kOpenTimeProperty, QDateTime::currentDateTime().toString(kTimeFormat));
    if (!ServiceAddress::isSet()) {
        qInfo() << "[GlimoraApp]: No web service address (GLIMORA_SERVICE_URL)"
                << ServiceAddress::configuredText()
                << ": no update check, feedback upload, usage report or advertisement";
    }
    m_netRCManager.uploadAppOnOffTime(property(kOpenTimeProperty).toString(), QString());

    if (!qApp->property("isAutoStartup").toBool()) {
        m_mainWindow.show();
    } else if (!m_mainWindow.isTrayAvailable() && X11WindowManager::canMinimise()) {
        // Started with the session on a desktop without a tray: a window left hidden could not
        // be found, so it waits in the task bar. With no window manager to keep it minimised it
        // would cover the screen instead, and there is no task bar to find it in either.
        m_mainWindow.showMinimized();
    }
    watchStyleSheet();

    connect(&m_netRCManager, &NetRCManager::hasNewAppVersion, this, &GlimoraApp::onHasNewVersion);
    m_netRCManager.checkVersion();

    connect(&m_deviceManager, &DeviceManager::newController, this, &GlimoraApp::onNewController);
    connect(&m_deviceManager, &DeviceManager::controllerFailed, this,
            &GlimoraApp::onControllerFailed);
    for (const QString &id : m_deviceManager.controllerIds()) {
        onNewController(id);
    }

    connect(&m_netRCManager, &NetRCManager::newInstallationFileDownloaded, this,
            &GlimoraApp::runInstallProcess, Qt::UniqueConnection);
    makeMainWindow();
    makeHelpDialogViewModel();
    initHotkeys();

    connect(&m_adManager, &ADManager::sendUpadteDone, m_mainWindow.homePage(),
            &HomePage::setADBox1);
    m_adManager.start();

    connect(qApp, &QCoreApplication::aboutToQuit, this, &GlimoraApp::onAppAboutToQuit);
    connect(&m_wakeUpReceiver, &WakeUpReceiver::wakeUpRequested, this,
            &GlimoraApp::onWakeUpRequested);
}

GlimoraApp::~GlimoraApp() {
    // The options panels belong to their effects for the whole process; the control page only
    // shows them. Taken back before the window goes, so they never die with it.
    for (const QString &groupId : m_effectsManager.groupIds()) {
        for (const QString &effectId : m_effectsManager.groupInfo(groupId).effects) {
            const EffectWorkerOptions options = m_effectsManager.effectOptions(effectId);
            for (QWidget *panel : {static_cast<QWidget *>(options.sOperateWidget),
                                   static_cast<QWidget *>(options.lOperateWidget)}) {
                if (panel && panel->parent()) {
                    panel->setParent(nullptr);
                }
            }
        }
    }
}

void GlimoraApp::makeMainWindow() {
    connect(&m_mainWindow, &MainWindow::allStrapOnOff, this, &GlimoraApp::onAllStrapOnOff);
    connect(&m_mainWindow, &MainWindow::requestShowHelpDlg, this,
            &GlimoraApp::onRequestShowHelpDlg);
    connect(&m_mainWindow, &MainWindow::settingsBtnTriggered, this,
            &GlimoraApp::showSettingsDialog);

    HomePage *home = m_mainWindow.homePage();
    connect(home, &HomePage::controllerNameChanged, this,
            [this](const QString &id, const QString &name) {
                const AbsRGBControllerPtr controller = m_deviceManager.controller(id);
                if (!controller) {
                    return;
                }
                LOG4CPLUS_INFO(Loggers::usrOptions(), id << controller->controlOptions().kindName
                                                         << " renamed to " << name);
                controller->setKindName(name);
            });
    connect(home, &HomePage::controllerOptOrdered, this, &GlimoraApp::configureDevice);
    connect(&m_deviceManager, &DeviceManager::portRefusalsChanged, home,
            &HomePage::setPortRefusals);
    home->setPortRefusals(m_deviceManager.portRefusals());
    connect(home, &HomePage::controllerEntryOrdered, this, &GlimoraApp::setControlPageData);

    ControlPage *page = m_mainWindow.controlPage();
    connect(page, &ControlPage::dirChanged, this, [this, page](int dir) {
        if (const AbsRGBControllerPtr controller =
                m_deviceManager.controller(page->controllerId())) {
            controller->setInstallDirection(static_cast<uint32_t>(dir));
            LOG4CPLUS_INFO(Loggers::usrOptions(),
                           "Controller: " << page->controllerId() << " dir changed to " << dir);
        }
    });
    connect(page, &ControlPage::brightnessChanged, this, [this, page](float brightness) {
        if (const AbsRGBControllerPtr controller =
                m_deviceManager.controller(page->controllerId())) {
            controller->setBrightness(brightness);
            LOG4CPLUS_INFO(Loggers::usrOptions(), "Controller: " << page->controllerId()
                                                                 << " brightness changed to "
                                                                 << brightness);
        }
    });
    connect(page, &ControlPage::enableChanged, this, [this, page](bool enable) {
        if (const AbsRGBControllerPtr controller =
                m_deviceManager.controller(page->controllerId())) {
            controller->setEnable(enable);
            LOG4CPLUS_INFO(Loggers::usrOptions(), "Controller: " << page->controllerId()
                                                                 << " enable status changed to "
                                                                 << (enable ? 1 : 0));
        }
    });
    connect(page, &ControlPage::workGoupChanged, this, &GlimoraApp::onCtlPageWorkGroupChanged);
    connect(page, &ControlPage::workerChanged, this, &GlimoraApp::onCtlPageWorkerChanged);
}

void GlimoraApp::watchStyleSheet() {
    m_styleWatcher = new QFileSystemWatcher(this);
    m_styleWatcher->addPath(kStyleSheetPath);
    connect(
        m_styleWatcher, &QFileSystemWatcher::fileChanged, m_styleWatcher,
        [this](const QString &) { onStyleSheetChanged(); }, Qt::DirectConnection);
}

void GlimoraApp::onStyleSheetChanged() {
    // Editors that save by writing a new file and renaming it over the old one end the watch
    // on the old file: follow the new file under the same name.
    if (!m_styleWatcher->files().contains(kStyleSheetPath) && QFile::exists(kStyleSheetPath)) {
        m_styleWatcher->addPath(kStyleSheetPath);
    }
    QFile file(kStyleSheetPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return;
    }
    const QString styleSheet = QString::fromUtf8(file.readAll());
    m_mainWindow.applyStyleSheet(styleSheet);
    qDebug() << "The new styles file has been loaded";
    qDebug() << styleSheet;
}

void GlimoraApp::onWakeUpRequested() {
    // Only a window closed to the tray (or never shown after an automatic start) comes back;
    // a minimised one stays as the user left it. Without a tray, closing minimises the window:
    // there a minimised window is the closed one, and a new start is how it is opened again.
    if (m_mainWindow.isHidden()) {
        m_mainWindow.showNormal();
    } else if (m_mainWindow.isMinimized() && !m_mainWindow.isTrayAvailable()) {
        // The window manager keeps the minimised window, and it brings it up as the task bar
        // would. The program's own mapping is not enough: GNOME's window manager may leave it
        // down; and withdrawing it to map it anew at once races the manager's withdrawal, which
        // can come after the new mapping and leave a window mapped but unmanaged, never shown.
        if (!X11WindowManager::activate(m_mainWindow.winId())) {
            m_mainWindow.showNormal();
        }
    }
}

void GlimoraApp::onAppAboutToQuit() {
    if (DisplayLoss::happened()) {
        endWithoutDisplay();
        return;
    }
    // The strips before the report, which waits for its answer, at most a few seconds, and
    // before whatever else the end does.
    releaseStrips();
    m_netRCManager.uploadAppOnOffTime(property(kOpenTimeProperty).toString(),
                                      QDateTime::currentDateTime().toString(kTimeFormat));
    qInfo() << "[GlimoraApp]: The application is exiting...";
}

void GlimoraApp::endWithoutDisplay() {
    releaseStrips();
    qInfo() << "[GlimoraApp]: The application is exiting...";
}

void GlimoraApp::makeHelpDialogViewModel() {
    m_helpViewModel = std::make_shared<HelpDialogViewModel>();
    m_helpViewModel->setUserContactInfo(m_feedbackManager.userContactInfo());
    m_helpViewModel->setServiceAvailable(ServiceAddress::isSet());
    connect(m_helpViewModel.get(), &HelpDialogViewModel::userContactInfoChanged, this,
            [this] { m_feedbackManager.setUserContactInfo(m_helpViewModel->userContactInfo()); });
    qInfo() << "[GlimoraApp]: User contact info: " << m_helpViewModel->userContactInfo();
    m_helpViewModel->setSendFeedbackCommand(
        [this](QString msg, QString contact) { sendFeedback(msg, contact); });
    m_helpViewModel->setUpdateCommand([this] { m_netRCManager.downloadLatestApp(); });

    // The help window tells what became of the update check and of every download, whichever
    // button started it.
    using Activity = HelpDialogViewModel::UpdateActivity;
    m_helpViewModel->setUpdateStatus(m_netRCManager.isCheckingVersion() ? Activity::Checking
                                                                        : Activity::Idle);
    connect(&m_netRCManager, &NetRCManager::versionCheckFinished, this,
            [this](NetRCManager::Failure failure) {
                m_helpViewModel->setUpdateStatus(
                    failure == NetRCManager::Failure::None ? Activity::Idle : Activity::CheckFailed,
                    failure);
            });
    connect(&m_netRCManager, &NetRCManager::downloadStarted, this,
            [this] { m_helpViewModel->setUpdateStatus(Activity::Downloading); });
    connect(&m_netRCManager, &NetRCManager::downloadProgress, m_helpViewModel.get(),
            &HelpDialogViewModel::setDownloadProgress);
    connect(&m_netRCManager, &NetRCManager::downloadFinished, this,
            [this](NetRCManager::Failure failure) {
                m_helpViewModel->setUpdateStatus(failure == NetRCManager::Failure::None
                                                     ? Activity::Idle
                                                     : Activity::DownloadFailed,
                                                 failure);
                const bool fromTitleBar = std::exchange(m_downloadFromTitleBar, false);
                if (failure == NetRCManager::Failure::None || !fromTitleBar) {
                    return;
                }
                // The user asked from the title bar and waits there: the offer comes back, and
                // the help window's version page tells why nothing was downloaded. Queued, so
                // the modal window does not run inside the download's own signal. An open help
                // window tells it already.
                m_mainWindow.showNewVersionButton();
                if (!m_helpDialogShown) {
                    QMetaObject::invokeMethod(this, &GlimoraApp::onRequestShowHelpDlg,
                                              Qt::QueuedConnection);
                }
            });
}

void GlimoraApp::onHasNewVersion() {
    connect(&m_mainWindow, &MainWindow::requestUpdateAppVersion, this,
            &GlimoraApp::onRequestUpdateAppVersion, Qt::UniqueConnection);
    m_mainWindow.showNewVersionButton();
    m_helpViewModel->setLatestVersion(
        ConfigurationManager::instance()->globalValue(ConfigKeys::latestVersionVersion).toString());
}

void GlimoraApp::onRequestUpdateAppVersion() {
    LOG4CPLUS_INFO(Loggers::usrOptions(), "Clicked the new version button");
    m_downloadFromTitleBar = true;
    m_netRCManager.downloadLatestApp();
    // The title bar's button is gone with the click: the help window's version page shows the
    // download running and how far it is. Queued, like the window a failure opens.
    if (m_netRCManager.isDownloading() && !m_helpDialogShown) {
        QMetaObject::invokeMethod(this, &GlimoraApp::onRequestShowHelpDlg, Qt::QueuedConnection);
    }
}

void GlimoraApp::runInstallProcess(QString installerPath) {
    if (!QFile::exists(installerPath)) {
        qWarning() << "The installer does not exist";
        return;
    }
    // The program makes way for the installer only when the installer really runs.
    if (!StartEnvironment::startDetached(installerPath, QStringList())) {
        qWarning() << "[GlimoraApp]: The installer could not be started:" << installerPath;
        return;
    }
    // The help window tells why the program ends in a moment.
    m_helpViewModel->setUpdateStatus(HelpDialogViewModel::UpdateActivity::Installing);
    QTimer::singleShot(kInstallerQuitDelayMs, qApp, &QCoreApplication::quit);
}

void GlimoraApp::onRequestShowHelpDlg() {
    if (m_helpDialogShown) {
        return;
    }
    LOG4CPLUS_INFO(Loggers::usrOptions(), "HelpDialog Opnening");
    m_helpDialogShown = true;
    HelpDialog dialog(m_helpViewModel, &m_mainWindow);
    dialog.exec();
    m_helpDialogShown = false;
    LOG4CPLUS_INFO(Loggers::usrOptions(), "HelpDialog Closing");
}

void GlimoraApp::sendFeedback(QString msg, QString contact) {
    m_feedbackManager.setUserMsg(msg);
    m_feedbackManager.setUserContactInfo(contact);
    const bool attachLogs = m_helpViewModel->attachLogs();
    if (attachLogs) {
        m_feedbackManager.zipFeedbackFile();
    }
    const std::weak_ptr<HelpDialogViewModel> viewModel = m_helpViewModel;
    auto done = [viewModel] {
        if (const auto model = viewModel.lock()) {
            model->setSendingFeedback(false);
        }
    };
    m_helpViewModel->setSendingFeedback(true);
    const bool sent = m_netRCManager.sendFeedback(
        &m_feedbackManager,
        [done] {
            qInfo() << "The feedback has sent to the server";
            done();
        },
        [done](QNetworkReply::NetworkError error) {
            qWarning() << "An error occurred while sending the feedback data to the server"
                       << error;
            done();
        },
        attachLogs);
    if (!sent) {
        done();
    }
}

bool GlimoraApp::isConfigurable(const ControlOptions &options) const {
    // The GM5100 drives strips of any length. Any other strip whose count the user may have to
    // set stays configurable too: one of a model the defaults file does not describe, and one
    // left at the single LED a cancelled LED-count dialog falls back to.
    return options.model == kConfigurableModel || !m_modelsWithDefaults.contains(options.model) ||
           (options.nbLeds == 1 && options.lines == QVector<uint32_t>{1});
}

bool GlimoraApp::isInvalidControlOptions(const ControlOptions &options) {
    return options.id.isEmpty();
}

QStringList GlimoraApp::switchableControllerIds() const {
    QStringList ids = m_deviceManager.controllerIds();
    ids.erase(std::remove_if(ids.begin(), ids.end(),
                             [this](const QString &id) { return m_countAsked.contains(id); }),
              ids.end());
    return ids;
}

bool GlimoraApp::allOn() const {
    if (m_allOn) {
        return *m_allOn;
    }
    const QStringList ids = switchableControllerIds();
    return std::any_of(ids.begin(), ids.end(), [this](const QString &id) {
        return m_deviceManager.controlOptions(id).enable;
    });
}

bool GlimoraApp::isRegistered(const QString &ctlId) const {
    return !ctlId.isEmpty() && m_deviceManager.controllerIds().contains(ctlId);
}

void GlimoraApp::onNewController(QString ctlName) {
    if (ctlName.isEmpty()) {
        qCritical() << "[GlimoraApp]: Invalid parameter, "
                    << "GlimoraApp::onNewController";
        return;
    }
    if (isInvalidControlOptions(m_deviceManager.controlOptions(ctlName))) {
        qCritical() << "[GlimoraApp]: DeviceManager returned an invalid ControlOptions, ctlName: "
                    << ctlName;
        return;
    }
    const AbsRGBControllerPtr controller = m_deviceManager.controller(ctlName);
    if (!controller) {
        qCritical() << "[GlimoraApp]: DeviceManager returned an empty controller, ctlName: "
                    << ctlName;
        return;
    }

    if (!controller->controlOptions().hasConsistentStrip()) {
        const CountAnswer answer = configureController(controller);
        // The device may have gone while the dialog was open: it is no longer ours to bind or
        // to give a count.
        if (!isRegistered(ctlName)) {
            refreshDeviceList();
            return;
        }
        // The program ends with the question open: the count stays unknown, so the next start
        // asks again, and no effect lights the strip on the way out.
        if (answer == CountAnswer::None) {
            return;
        }
        if (answer == CountAnswer::Rejected) {
            controller->setNbLeds(1, {1});
            qInfo() << "[GlimoraApp]: The user unconfigures the new device, so 1 LED is set for "
                       "the new device "
                    << ctlName;
        }
    }

    const ControlOptions &options = controller->controlOptions();
    if (!options.workMode.isEmpty() && !options.subMode.isEmpty() &&
        m_effectsManager.hasEffect(options.subMode)) {
        bindEffect(ctlName, options.subMode);
    } else {
        bindEffect(ctlName, m_effectsManager.lastEffect(ctlName, QString()));
    }
    refreshDeviceList();
}

void GlimoraApp::onControllerFailed(QString ctlName) {
    removeController(ctlName);
}

void GlimoraApp::releaseStrips() {
    disconnect(&m_deviceManager, &DeviceManager::controllerFailed, this,
               &GlimoraApp::onControllerFailed);
    for (const QString &id : m_deviceManager.controllerIds()) {
        // A controller still waiting for its LED count has no effect to unload.
        if (!m_effectsManager.boundEffectId(id).isEmpty()) {
            m_effectsManager.unbindWorker(id);
        }
        m_deviceManager.removeController(id);
    }
    runDeferredDeletions();
}

void GlimoraApp::runDeferredDeletions() {
    for (int round = 0; round < kDeferredDeleteRounds; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void GlimoraApp::removeController(const QString &ctlId) {
    qInfo() << "Starts removing controller " << ctlId;
    m_effectsManager.unbindWorker(ctlId);
    if (m_mainWindow.controlPage()->controllerId() == ctlId && !m_mainWindow.isHomePageShown()) {
        m_mainWindow.showHomePage();
    }
    refreshDeviceList();
    m_deviceManager.removeController(ctlId);
}

void GlimoraApp::bindEffect(const QString &ctlId, const QString &effectId) {
    const AbsRGBControllerPtr controller = m_deviceManager.controller(ctlId);
    if (!controller) {
        qCritical() << "[GlimoraApp]: Not found device controller, id: " << ctlId;
        return;
    }
    controller->setWorkMode(effectGroupId(effectId));
    controller->setSubMode(effectId);
    if (!m_effectsManager.bindWorker(controller, effectId)) {
        qWarning() << "[GlimoraApp]: Cannot bind controller: " << ctlId
                   << " to effect: " << effectId;
    }
    // An effect's panels are shared by all its controllers and the page's are the shown
    // controller's: another controller's binding would take them over, and the page would then
    // drive that strip.
    if (ctlId == m_mainWindow.controlPage()->controllerId()) {
        showEffectWidgets(ctlId, effectId);
    }
}

void GlimoraApp::showEffectWidgets(const QString &ctlId, const QString &effectId) {
    m_effectsManager.bindOperateWidgets(ctlId, effectId);
    const EffectWorkerOptions options = m_effectsManager.effectOptions(effectId);
    m_mainWindow.controlPage()->setOperateWidget(options.sOperateWidget, options.lOperateWidget);
}

void GlimoraApp::refreshDeviceList() {
    QVector<AbsRGBControllerPtr> listed;
    QVector<QImage> pictures;
    for (const QString &id : m_deviceManager.controllerIds()) {
        if (const AbsRGBControllerPtr controller = m_deviceManager.controller(id)) {
            listed.append(controller);
            pictures.append(controller->controlOptions().icon);
        }
    }
    const QVector<QIcon> icons = m_deviceIcons.iconsFor(pictures);
    QHash<QString, DeviceModel> models;
    for (int i = 0; i < listed.size(); ++i) {
        const ControlOptions &options = listed.at(i)->controlOptions();
        DeviceModel model;
        model.name = options.kindName;
        model.id = options.id;
        model.icon = icons.at(i);
        model.configurable = isConfigurable(options);
        models.insert(options.id, model);
    }
    m_mainWindow.homePage()->setControllerList(models);
}

QVector<QIcon> DeviceIconTable::iconsFor(const QVector<QImage> &pictures) {
    QVector<Entry> shown;
    QVector<QIcon> icons;
    for (const QImage &picture : pictures) {
        const auto same = [&picture](const Entry &entry) {
            return entry.picture == picture;
        };
        auto entry = std::find_if(shown.begin(), shown.end(), same);
        if (entry == shown.end()) {
            const auto known = std::find_if(m_entries.cbegin(), m_entries.cend(), same);
            shown.append(known != m_entries.cend()
                             ? *known
                             : Entry{picture, QIcon(QPixmap::fromImage(picture))});
            entry = shown.end() - 1;
        }
        icons.append(entry->icon);
    }
    m_entries = shown;
    return icons;
}

void GlimoraApp::setControlPageData(const QString &ctlId) {
    LOG4CPLUS_INFO(Loggers::usrOptions(), "Starts init controller page data");
    ControlPage *page = m_mainWindow.controlPage();
    const ControlOptions options = m_deviceManager.controlOptions(ctlId);
    page->setControllerId(ctlId);
    page->setDir(static_cast<int>(options.installDirection));
    page->setEnable(options.enable);
    page->setBrightness(options.brightness);
    page->setControllerName(options.kindName);
    page->setProductImage(options.imageFile);

    QMap<QString, WorkGroupModel> groups;
    for (const QString &groupId : m_effectsManager.groupIds()) {
        const GroupInfo info = m_effectsManager.groupInfo(groupId);
        if (info.effects.isEmpty()) {
            continue;
        }
        groups.insert(groupId, WorkGroupModel{info.name, info.desc, info.order});
    }
    page->setWorkGroups(groups, options.workMode);
    updateControlPageLists(options.workMode, options.subMode);
    showEffectWidgets(ctlId, options.subMode);
    // Left to the next turns of the event loop, the page was drawn with its panels in passing
    // places on a busy machine, and a click on a button where it was shown went to nothing.
    m_mainWindow.layOutNow();

    LOG4CPLUS_TRACE(
        Loggers::usrOptions(),
        "Current control page data: \r\n"
            << "\t controller : " << page->controllerId() << "\r\n\t install direction : "
            << page->dir() << "\r\n\t enable status : " << (page->enable() ? 1 : 0)
            << "\r\n\t brightness : " << page->brightness() << "\r\n\t current effect group : "
            << page->currentGroup() << "\r\n\t current effect : " << page->currentWorker()
            << "\r\n\t SOpt widget : " << static_cast<const void *>(page->sOperateWidget())
            << "\r\n\t LOpt widget : " << static_cast<const void *>(page->lOperateWidget())
            << "\r\n");
}

void GlimoraApp::updateControlPageLists(const QString &groupId, const QString &effectId) {
    QMap<QString, WorkerModel> workers;
    for (const QString &id : m_effectsManager.groupInfo(groupId).effects) {
        const EffectWorkerOptions options = m_effectsManager.effectOptions(id);
        WorkerModel model;
        model.name = options.name;
        model.desc = options.desc;
        if (!options.icon.isNull()) {
            model.icon = QIcon(QPixmap::fromImage(options.icon));
        }
        model.order = options.order;
        workers.insert(id, model);
    }
    ControlPage *page = m_mainWindow.controlPage();
    page->setWorkers(workers, effectId);
    m_effectsManager.bindOperateWidgets(page->controllerId(), effectId);
}

void GlimoraApp::onCtlPageWorkGroupChanged(const QString &groupId) {
    const QString ctlId = m_mainWindow.controlPage()->controllerId();
    const QString effectId = m_effectsManager.lastEffect(ctlId, groupId);
    LOG4CPLUS_INFO(Loggers::usrOptions(), "Clicked group: " << groupId
                                                            << ", target effect: " << effectId
                                                            << ", controller id: " << ctlId);
    bindEffect(ctlId, effectId);
    updateControlPageLists(groupId, effectId);
}

void GlimoraApp::onCtlPageWorkerChanged(const QString &workerId) {
    const QString ctlId = m_mainWindow.controlPage()->controllerId();
    LOG4CPLUS_INFO(Loggers::usrOptions(),
                   "Clicked effect: " << workerId << ", controller id: " << ctlId);
    bindEffect(ctlId, workerId);
}

void GlimoraApp::configureDevice(const QString &ctlId) {
    const AbsRGBControllerPtr controller = m_deviceManager.controller(ctlId);
    if (!controller) {
        return;
    }
    LOG4CPLUS_INFO(Loggers::usrOptions(), "Start configuring the device" << ctlId);
    const QString effectId = m_effectsManager.boundEffectId(ctlId);
    m_effectsManager.unbindWorker(ctlId);
    // Nothing is bound again for a program that ends with the question open.
    if (configureController(controller) != CountAnswer::None && isRegistered(ctlId) &&
        !m_effectsManager.bindWorker(controller, effectId)) {
        qCritical() << "Failed to bind controller " << ctlId << "to effect" << effectId;
        removeController(ctlId);
    }
    LOG4CPLUS_INFO(Loggers::usrOptions(), "End configuring the device" << ctlId);
}

GlimoraApp::CountAnswer GlimoraApp::configureController(const AbsRGBControllerPtr &controller) {
    // The preview rewrites the strip description: the one before it is kept for a cancel.
    const ControlOptions before = controller->controlOptions();
    int previewLength = kPreviewStartLength;
    bool changed = false;

    ControllerConfigDialog dialog(&m_mainWindow);
    dialog.setNbLeds(static_cast<int>(before.nbLeds));
    dialog.setDeviceName(before.kindName);
    connect(&dialog, &ControllerConfigDialog::nbLEDChanged, this, [&](int n) {
        changed = true;
        // The tail beyond the chosen count stays dark, so the strip shows the count in red
        // against the LEDs that would be cut off.
        previewLength = std::max(previewLength, n);
        controller->setNbLeds(static_cast<uint32_t>(previewLength), {static_cast<uint32_t>(n)});
        controller->update(QVector<GM_RGB>(n, kPreviewColor));
    });
    // A count confirmed for a strip that is gone would be kept for a strip nobody measured: the
    // dialog goes with its strip, as cancelled.
    bool gone = false;
    connect(&m_deviceManager, &DeviceManager::controllerFailed, &dialog,
            [&](const QString &failedId) {
                if (failedId == before.id) {
                    gone = true;
                    dialog.reject();
                }
            });

    // Every answer (OK, Cancel, the close button, Escape) finishes the dialog; a program that
    // quits ends its loop without one.
    bool answered = false;
    connect(&dialog, &QDialog::finished, this, [&answered] { answered = true; });

    // The strip shows the preview until the answer: no hotkey and no all on or off reaches it.
    m_countAsked.insert(before.id);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    m_countAsked.remove(before.id);
    if (gone || !answered) {
        // Only the preview is taken back; no fallback count is made up for it. A strip still
        // there goes dark over all the length the preview lit: the count taken back may be
        // none, and the last frame of a program on its way out covers only that count.
        if (changed) {
            if (!gone) {
                controller->update(QVector<GM_RGB>());
            }
            controller->setNbLeds(before.nbLeds, before.lines);
        }
        if (gone) {
            qDebug() << "用户取消了灯带配置" << before.id;
        } else {
            qInfo() << "[GlimoraApp]: The program ends before the LED count of" << before.id
                    << "was answered; it stays as it was";
        }
        return CountAnswer::None;
    }
    if (accepted) {
        // The accepted count is the one the dialog shows; a strip description that was already
        // consistent and was not touched keeps its lines.
        if (!changed && before.hasConsistentStrip()) {
            controller->setNbLeds(before.nbLeds, before.lines);
        } else {
            const auto n = static_cast<uint32_t>(dialog.nbLeds());
            controller->setNbLeds(n, {n});
        }
        qDebug() << "用户为灯带配置了" << controller->controlOptions().nbLeds << "个灯珠"
                 << before.id;
    } else {
        if (before.nbLeds == 0 || before.lines.isEmpty()) {
            controller->setNbLeds(1, {1});
        } else {
            controller->setNbLeds(before.nbLeds, before.lines);
        }
        qDebug() << "用户取消了灯带配置" << before.id;
    }
    return accepted ? CountAnswer::Accepted : CountAnswer::Rejected;
}

void GlimoraApp::onAllStrapOnOff(bool on) {
    for (const QString &id : switchableControllerIds()) {
        if (const AbsRGBControllerPtr controller = m_deviceManager.controller(id)) {
            controller->setEnable(on);
        }
    }
    m_allOn = on;
    // The page must show what the strip now does: left showing "On" over a dark strip, a click
    // on "On" would be no change for the button and so never reach the strip.
    ControlPage *page = m_mainWindow.controlPage();
    if (const AbsRGBControllerPtr shown = m_deviceManager.controller(page->controllerId())) {
        page->setEnable(shown->controlOptions().enable);
    }
    LOG4CPLUS_INFO(Loggers::usrOptions(), "All device ON/OFF switched: " << (on ? 1 : 0));
}

void GlimoraApp::initHotkeys() {
    const std::function<void()> actions[] = {
        [this] {
            const bool on = !allOn();
            onAllStrapOnOff(on);
            qInfo() << "Close all/Open all switched by hotkey actived:" << on;
        },
        [this] {
            switchEffectGroup([this](const QString &g) { return m_effectsManager.nextGroup(g); });
        },
        [this] {
            switchEffectGroup(
                [this](const QString &g) { return m_effectsManager.previousGroup(g); });
        },
        [this] { stepBrightness(-kBrightnessStep); },
        [this] { stepBrightness(kBrightnessStep); },
    };
    for (size_t i = 0; i < std::size(kHotkeys); ++i) {
        addHotkeyAction(
            QString::fromLatin1(kHotkeys[i].id), QString::fromUtf8(kHotkeys[i].name),
            QKeySequence(QString::fromLatin1(kHotkeys[i].sequence), QKeySequence::NativeText),
            actions[i]);
    }
    connect(&m_hotKeyManager, &HotKeyManager::hotkeyActived, this, &GlimoraApp::onHotkeyActived,
            Qt::UniqueConnection);
}

void GlimoraApp::addHotkeyAction(const QString &id, const QString &name,
                                 const QKeySequence &defaultSeq, std::function<void()> action) {
    ConfigurationManager *config = ConfigurationManager::instance();
    const QJsonObject bindings = config->globalValue(ConfigKeys::hotkeyBinding).toObject();
    const QString text =
        bindings.value(id).toString(defaultSeq.toString(QKeySequence::PortableText));
    QKeySequence sequence(text, QKeySequence::NativeText);
    if (sequence.isEmpty()) {
        sequence = defaultSeq;
    }
    // The desktop lists the action by this name among its shortcuts, where it binds them.
    m_hotKeyManager.setDescription(id, HotKeyEditWidget::translatedDescription(name));
    if (!m_hotKeyManager.registerHotkey(id, sequence)) {
        qWarning() << "Failed to registered hotkey" << id << ", the action will be never activated";
    }
    m_hotkeyActions.insert(id, HotkeyAction{sequence, name, std::move(action)});
    config->setGlobalValue(QStringList{ConfigKeys::hotkeyBinding, id},
                           sequence.toString(QKeySequence::PortableText));
    qInfo() << "The hotkey action has been added: " << id;
}

bool GlimoraApp::rebindHotkey(const QKeySequence &sequence, const QString &id,
                              QString *whyRefused) {
    // The reasons are shown on the hotkey page, so they are among its texts.
    const auto refuse = [whyRefused](const QString &reason) {
        if (whyRefused != nullptr) {
            *whyRefused = reason;
        }
        return false;
    };
    auto it = m_hotkeyActions.find(id);
    if (it == m_hotkeyActions.end()) {
        qWarning() << "[GlimoraApp]: Not found the hotkey action" << id;
        return false;
    }
    const QString text = sequence.toString(QKeySequence::PortableText);
    if (m_hotKeyManager.throughDesktop()) {
        qWarning() << "[GlimoraApp]: The desktop binds the hotkeys, not changed:" << text << id;
        return refuse(HotKeyEditWidget::desktopTriggersNote());
    }
    // Modifiers alone (the editor's "Ctrl+Alt+") parse to an unknown key.
    const int key = sequence.isEmpty() ? 0 : sequence[0] & ~int(Qt::KeyboardModifierMask);
    if (key == 0 || key == Qt::Key_unknown) {
        qWarning() << "[GlimoraApp]: Invalid hotkey:" << text;
        return refuse(HotKeyEditWidget::tr("快捷键需要Ctrl、Alt、Shift之外的一个按键。"));
    }
    // One press must not run two actions: a key another action holds is not available to this
    // one, even though the system would let this program register it twice.
    const QString holder = m_hotKeyManager.actionHoldingCombination(sequence, id);
    if (!holder.isEmpty()) {
        qWarning() << "[GlimoraApp]: Invalid hotkey:" << text << "is bound to" << holder;
        return refuse(HotKeyEditWidget::tr("“%1”已用于“%2”。")
                          .arg(text, HotKeyEditWidget::translatedDescription(
                                         m_hotkeyActions.value(holder).name)));
    }
    const bool available = HotKeyManager::isHotkeyAvailable(sequence);
    if (!available || !m_hotKeyManager.registerHotkey(id, sequence)) {
        qWarning() << (available ? "[GlimoraApp]: Failed to set hotkey:"
                                 : "[GlimoraApp]: Invalid hotkey:")
                   << text << id;
        return refuse(HotKeyEditWidget::tr("“%1”已被其他程序占用或无法注册。").arg(text));
    }
    it->sequence = sequence;
    // Kept at once, as every other choice of the settings window: a crash or a power cut after
    // the rebinding must not bring the old key back.
    ConfigurationManager *config = ConfigurationManager::instance();
    config->setGlobalValue(QStringList{ConfigKeys::hotkeyBinding, id}, text);
    config->saveGlobalValues();
    qInfo() << "[GlimoraApp]: The hotkey binding has been changed: " << text << id;
    return true;
}

void GlimoraApp::showSettingsDialog() {
    LOG4CPLUS_INFO(Loggers::usrOptions(), "SettingsDialog openning");
    SettingsDialog dialog(&m_mainWindow);
    QList<QPair<QKeySequence, QString>> hotkeys;
    QMap<QString, QString> descriptions;
    for (auto it = m_hotkeyActions.constBegin(); it != m_hotkeyActions.constEnd(); ++it) {
        hotkeys.append(qMakePair(it->sequence, it->name));
        descriptions.insert(it.key(), it->name);
    }
    HotKeyEditWidget *page = dialog.hotkeyEditWidget();
    page->setHotkeys(hotkeys);
    page->setHotkeyDescriptions(descriptions);
    page->setHotkeyValidator(
        [this](const QKeySequence &sequence, const QString &id, QString *whyRefused) {
            return rebindHotkey(sequence, id, whyRefused);
        });
    // Where the desktop binds the hotkeys the page shows the keys it decided, which the user
    // may have changed in the desktop's settings.
    const auto showDesktopTriggers = [this, page] {
        if (!m_hotKeyManager.throughDesktop()) {
            return;
        }
        const QMap<QString, QString> triggers = m_hotKeyManager.desktopTriggers();
        QStringList texts;
        for (auto it = m_hotkeyActions.constBegin(); it != m_hotkeyActions.constEnd(); ++it) {
            texts.append(triggers.value(it.key(), it->sequence.toString(QKeySequence::NativeText)));
        }
        page->setDesktopTriggers(texts);
    };
    showDesktopTriggers();
    const QMetaObject::Connection triggersShown = connect(
        &m_hotKeyManager, &HotKeyManager::desktopTriggersChanged, page, showDesktopTriggers);
    const int result = dialog.exec();
    disconnect(triggersShown);
    LOG4CPLUS_INFO(Loggers::usrOptions(), "SettingsDialog Closing, exit code: " << result);
}

void GlimoraApp::onHotkeyActived(const QString &id) {
    const auto it = m_hotkeyActions.constFind(id);
    if (it == m_hotkeyActions.constEnd()) {
        qWarning() << "[GlimoraApp]: Unknown action id: " << id;
        return;
    }
    if (!it->action) {
        qWarning() << "[GlimoraApp]: The hotkey action is empty: " << id;
        return;
    }
    it->action();
    qInfo() << "[GlimoraApp]: The hotkey action has executed: " << id;
}

void GlimoraApp::switchEffectGroup(const std::function<QString(const QString &)> &order) {
    const QStringList ids = switchableControllerIds();
    if (ids.isEmpty()) {
        qCritical() << "[GlimoraApp]: The controller list is empty";
        return;
    }
    QString shared = m_deviceManager.controlOptions(ids.first()).workMode;
    bool allShare = true;
    for (const QString &id : ids) {
        if (m_deviceManager.controlOptions(id).workMode != shared) {
            allShare = false;
            break;
        }
    }
    const QString newGroup = (!allShare || shared.isEmpty()) ? kScreenSyncGroup : order(shared);
    for (const QString &id : ids) {
        if (m_deviceManager.controlOptions(id).workMode == newGroup) {
            continue;
        }
        bindEffect(id, m_effectsManager.defaultEffect(newGroup));
        if (!m_mainWindow.isHomePageShown() && m_mainWindow.controlPage()->controllerId() == id) {
            setControlPageData(id);
        }
    }
}

void GlimoraApp::stepBrightness(float step) {
    ControlPage *page = m_mainWindow.controlPage();
    for (const QString &id : switchableControllerIds()) {
        const AbsRGBControllerPtr controller = m_deviceManager.controller(id);
        if (!controller) {
            continue;
        }
        const float brightness =
            std::clamp(controller->controlOptions().brightness + step, 0.0f, 1.0f);
        controller->setBrightness(brightness);
        if (page->controllerId() == id) {
            page->setBrightness(controller->controlOptions().brightness);
        }
    }
}
