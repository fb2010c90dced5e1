#pragma once

#include "ADManager.h"
#include "AbsRGBController.h"
#include "DeviceManager.h"
#include "EffectsManager.h"
#include "FeedbackManager.h"
#include "HotKeyManager.h"
#include "MainWindow.h"
#include "NetRCManager.h"
#include "SingleInstance.h"

#include <QIcon>
#include <QImage>
#include <QKeySequence>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

class HelpDialogViewModel;
class QFileSystemWatcher;

// The home page's device icons, one per picture shown. Qt caches each drawing of an icon under
// its pixmap's identity, so a picture's icon is made once and kept while a device shows it:
// pictures are told apart by what they show, so that a copy decoded anew at each plugging finds
// the icon of the one before, and the icons of pictures no device shows any more are dropped.
class DeviceIconTable {
public:
    // The icons of one device list's pictures, in their order.
    QVector<QIcon> iconsFor(const QVector<QImage> &pictures);
    int size() const { return m_entries.size(); }

private:
    struct Entry {
        QImage picture;
        QIcon icon;
    };
    QVector<Entry> m_entries;
};

// One hotkey action: the sequence bound to it, its display name (translated in the context
// "HotkeyDescription") and what it does.
struct HotkeyAction {
    QKeySequence sequence;
    QString name;
    std::function<void()> action;
};

// Holds the running program together: owns the main window and the managers, wires the pages
// to the controllers and effects, runs the hotkey actions, joins the online services (update
// check, feedback, usage-time reports, advertisement) to the help dialog and the home page,
// re-applies the style sheet when its file changes and brings the window back when a second
// start asks for it. Main thread only.
class GlimoraApp : public QObject {
    Q_OBJECT
public:
    explicit GlimoraApp(QObject *parent = nullptr);
    ~GlimoraApp() override;

    // Read by tests and by the settings dialog's hotkey page.
    const QMap<QString, HotkeyAction> &hotkeyActions() const { return m_hotkeyActions; }
    // Binds the action to the sequence; a refusal puts its reason, translated, into
    // whyRefused when one is given.
    bool rebindHotkey(const QKeySequence &sequence, const QString &id,
                      QString *whyRefused = nullptr);

    MainWindow &mainWindow() { return m_mainWindow; }
    HotKeyManager &hotKeyManager() { return m_hotKeyManager; }
    DeviceManager &deviceManager() { return m_deviceManager; }
    EffectsManager &effectsManager() { return m_effectsManager; }
    std::shared_ptr<HelpDialogViewModel> helpDialogViewModel() const { return m_helpViewModel; }

    // The first step of the program's end, as the event loop ends: every bound effect is
    // unloaded (saving its settings) and every controller deleted, so each strip has got its
    // black frame and its port is free before anything that may block.
    void releaseStrips();
    // What the end of the event loop does when the display has gone: the strips go dark and
    // the end is logged. No usage-time report: its wait would run the event loop once more,
    // which a dead display connection no longer allows.
    void endWithoutDisplay();
    // Carries out the deletions handed to deleteLater once no event loop runs any more. A
    // deletion may queue further ones (a worker's helpers), hence a few rounds.
    static void runDeferredDeletions();

private Q_SLOTS:
    void onNewController(QString ctlName);
    void onControllerFailed(QString ctlName);
    void onAllStrapOnOff(bool on);
    void setControlPageData(const QString &ctlId);
    void onCtlPageWorkGroupChanged(const QString &groupId);
    void onCtlPageWorkerChanged(const QString &workerId);
    void onHotkeyActived(const QString &id);
    void onAppAboutToQuit();
    void onHasNewVersion();
    void onRequestUpdateAppVersion();
    void runInstallProcess(QString installerPath);
    void onRequestShowHelpDlg();
    void sendFeedback(QString msg, QString contact);
    void showSettingsDialog();

private:
    void makeMainWindow();
    void makeHelpDialogViewModel();
    void watchStyleSheet();
    void onStyleSheetChanged();
    void onWakeUpRequested();

    void initHotkeys();
    void addHotkeyAction(const QString &id, const QString &name, const QKeySequence &defaultSeq,
                         std::function<void()> action);
    void switchEffectGroup(const std::function<QString(const QString &)> &order);
    void stepBrightness(float step);

    void bindEffect(const QString &ctlId, const QString &effectId);
    void showEffectWidgets(const QString &ctlId, const QString &effectId);
    void refreshDeviceList();
    void updateControlPageLists(const QString &groupId, const QString &effectId);
    // What became of the LED-count question: no answer when the strip went or the program
    // ended while it was asked.
    enum class CountAnswer { Accepted, Rejected, None };
    CountAnswer configureController(const AbsRGBControllerPtr &controller);
    void configureDevice(const QString &ctlId);
    void removeController(const QString &ctlId);
    bool isRegistered(const QString &ctlId) const;
    // The controllers that the hotkeys and the all on or off reach: all but those whose LED
    // count is being asked, which show its preview until the answer.
    QStringList switchableControllerIds() const;
    // Whether the strips count as all on: as the last all on or off set it, and before any as
    // the strips are, on when any of them is.
    bool allOn() const;
    bool isConfigurable(const ControlOptions &options) const;
    static bool isInvalidControlOptions(const ControlOptions &options);

    MainWindow m_mainWindow;
    DeviceManager m_deviceManager;
    EffectsManager m_effectsManager;
    NetRCManager m_netRCManager;
    HotKeyManager m_hotKeyManager;
    ADManager m_adManager;
    FeedbackManager m_feedbackManager;
    QMap<QString, HotkeyAction> m_hotkeyActions;
    std::shared_ptr<HelpDialogViewModel> m_helpViewModel;
    std::optional<bool> m_allOn;
    // The controllers whose LED count is being asked.
    QSet<QString> m_countAsked;
    // The running download was asked for with the title bar's new-version button, which hides
    // itself on the click: a failure has to be told somewhere else.
    bool m_downloadFromTitleBar = false;
    bool m_helpDialogShown = false;
    // Models whose controllers come with a strip of known length (the model defaults file).
    QSet<QString> m_modelsWithDefaults;
    DeviceIconTable m_deviceIcons;
    QFileSystemWatcher *m_styleWatcher = nullptr;
    // Last, so a second start is answered only once everything above is up.
    WakeUpReceiver m_wakeUpReceiver;
};
