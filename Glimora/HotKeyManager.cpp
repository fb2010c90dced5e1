/*
 * Holds one key combination per action id and turns its press into hotkeyActived, either through
 * X11 grabs or through the desktop's global shortcuts portal. Both routes end in
 * onHotkeyActivated, which looks the id up in m_hotkeys. m_portal selects the route: while it is
 * null registerHotkey grabs at once, otherwise it records the sequence and a queued
 * bindThroughDesktop sends the whole map. Entries outlive their grabs, so fallBackToGrabs can grab
 * again from the stored sequences when the portal fails.
 */
#include "HotKeyManager.h"

#include "GlobalHotkey.h"
#include "PortalShortcuts.h"
#include "XwaylandCheck.h"

#include <QGuiApplication>
#include <QTimer>
#include <QX11Info>
#include <QtDebug>

#include <utility>

namespace {
const char *const kLogReplaced =
    "[HotkeyManager]: The hotkey action has been added, this will cause the action to be changed";
const char *const kLogRefused = "[HotkeyManager]: The hotkey combine has been registered ";
const char *const kLogUnknown = "[HotkeyManager]: Not such hotKey combination";
const char *const kLogActivated = "[HotkeyManager]: The hotkey combine has been actived ";
const char *const kLogThroughDesktop =
    "[HotkeyManager]: The desktop binds the hotkeys (global shortcuts portal)";
const char *const kLogGrabs = "[HotkeyManager]: The hotkeys are X11 grabs: on this Wayland desktop "
                              "they work only while an X11 window has the focus";

// The order of the checks matters: QX11Info needs the application object, and its connection is
// usable only where Qt itself runs on X11.
bool onWaylandDesktop() {
    return QGuiApplication::instance() != nullptr && QX11Info::isPlatformX11() &&
           XwaylandCheck::isXwayland(QX11Info::connection());
}
} // namespace

HotKeyManager::HotKeyManager(QObject *parent)
    : QObject(parent) {
    if (!onWaylandDesktop()) {
        return;
    }
    // A portal that is slow to start at log-in must not hold up the window or the strips.
    m_askingDesktop = true;
    // The flag is raised before the question is put, so that even an immediate answer is the last
    // to write it.
    PortalShortcuts::askOffered(this, [this](bool offered) { onDesktopAnswered(offered); });
}

// The map goes with the manager, and each entry's hotkey releases its combination; the desktop's
// session is closed.
HotKeyManager::~HotKeyManager() = default;

bool HotKeyManager::registerHotkey(const QString &id, const QKeySequence &sequence) {
    const auto existing = m_hotkeys.constFind(id);
    if (existing != m_hotkeys.constEnd()) {
        // The same sequence again succeeds at once, with nothing grabbed or queued anew.
        if (existing->sequence == sequence) {
            return true;
        }
        qInfo().noquote() << kLogReplaced << id;
    }

    if (m_portal) {
        // The desktop takes all of them in one session, once every action has said its keys.
        m_hotkeys.insert(id, HotkeyEntry{sequence, nullptr});
        // exchange hands back the old flag: of five actions registered before the event loop runs
        // again, the first queues the call and the other four find the flag set, yet all five are
        // in the map when it is sent.
        if (!std::exchange(m_bindScheduled, true)) {
            QTimer::singleShot(0, this, &HotKeyManager::bindThroughDesktop);
        }
        return true;
    }
    auto hotkey = grab(id, sequence);
    if (!hotkey) {
        return false;
    }
    m_hotkeys.remove(id);
    m_hotkeys.insert(id, HotkeyEntry{sequence, hotkey});
    return true;
}

std::shared_ptr<GlobalHotkey> HotKeyManager::grab(const QString &id, const QKeySequence &sequence) {
    auto hotkey = std::make_shared<GlobalHotkey>(sequence, true);
    if (!hotkey->isRegistered()) {
        qWarning().noquote() << QLatin1String(kLogRefused) + id;
        return nullptr;
    }
    // The id is captured by value, since the connection outlasts the caller's reference.
    connect(hotkey.get(), &GlobalHotkey::activated, this, [this, id] { onHotkeyActivated(id); });
    return hotkey;
}

// The text is read when bindThroughDesktop builds its list, so it has to be set before that to go
// out with the shortcut.
void HotKeyManager::setDescription(const QString &id, const QString &description) {
    m_descriptions.insert(id, description);
}

QMap<QString, QString> HotKeyManager::desktopTriggers() const {
    return m_portal ? m_portal->triggers() : QMap<QString, QString>();
}

// The asking flag falls first, so that slots of either signal sent from here already see a settled
// state.
void HotKeyManager::onDesktopAnswered(bool offered) {
    m_askingDesktop = false;
    if (!offered) {
        qWarning().noquote() << kLogGrabs;
        Q_EMIT throughDesktopEnded();
        return;
    }
    qInfo().noquote() << kLogThroughDesktop;
    m_portal = std::make_unique<PortalShortcuts>();
    connect(m_portal.get(), &PortalShortcuts::activated, this, &HotKeyManager::onHotkeyActivated);
    connect(m_portal.get(), &PortalShortcuts::bound, this, &HotKeyManager::onBoundThroughDesktop);
    connect(m_portal.get(), &PortalShortcuts::triggersChanged, this,
            &HotKeyManager::desktopTriggersChanged);
    connect(m_portal.get(), &PortalShortcuts::failed, this, &HotKeyManager::fallBackToGrabs);
    // With an empty map there is nothing to send yet; the first registerHotkey queues the bind
    // instead.
    if (!m_hotkeys.isEmpty() && !std::exchange(m_bindScheduled, true)) {
        QTimer::singleShot(0, this, &HotKeyManager::bindThroughDesktop);
    }
    // The hotkey page stops taking new keys: the desktop decides them now.
    Q_EMIT desktopTriggersChanged();
}

void HotKeyManager::bindThroughDesktop() {
    // This call was queued, and fallBackToGrabs may have let the portal go in the meantime.
    if (!m_portal) {
        return;
    }
    QList<PortalShortcuts::Shortcut> shortcuts;
    for (auto it = m_hotkeys.constBegin(); it != m_hotkeys.constEnd(); ++it) {
        shortcuts.append({it.key(), m_descriptions.value(it.key(), it.key()), it->sequence});
    }
    m_portal->bind(shortcuts);
}

void HotKeyManager::onBoundThroughDesktop() {
    // Only now: until the desktop holds them the grabs answer, at least where an X11 window has
    // the focus.
    for (auto it = m_hotkeys.begin(); it != m_hotkeys.end(); ++it) {
        // Only the grab goes. The entry keeps its sequence, which onHotkeyActivated and a later
        // fallBackToGrabs still need.
        it->hotkey.reset();
    }
    Q_EMIT desktopTriggersChanged();
}

// Releasing the pointer makes m_portal null at once, so registerHotkey takes the grab route again
// although the portal object itself is deleted later.
void HotKeyManager::fallBackToGrabs() {
    // Called from the portal object's own signal: it goes once that has returned.
    m_portal.release()->deleteLater();
    qWarning().noquote() << kLogGrabs;
    for (auto it = m_hotkeys.begin(); it != m_hotkeys.end(); ++it) {
        // An entry that still has its grab keeps it, as when the portal fails before binding; the
        // empty ones were registered with the portal in use or emptied by onBoundThroughDesktop.
        if (!it->hotkey) {
            it->hotkey = grab(it.key(), it->sequence);
        }
    }
    Q_EMIT throughDesktopEnded();
}

// Answers by really trying: the probe lives only until the return, so the answer reserves nothing
// for a later registerHotkey.
bool HotKeyManager::isHotkeyAvailable(QKeySequence sequence) {
    GlobalHotkey probe(sequence, true);
    return probe.isRegistered();
}

QString HotKeyManager::actionHoldingCombination(const QKeySequence &sequence,
                                                const QString &exceptId) const {
    for (auto it = m_hotkeys.constBegin(); it != m_hotkeys.constEnd(); ++it) {
        // Leaving out exceptId lets an action be given its own combination again. The map is
        // walked in key order, so of several matches the smallest id is returned.
        if (it.key() != exceptId && GlobalHotkey::sameCombination(it->sequence, sequence)) {
            return it.key();
        }
    }
    return QString();
}

void HotKeyManager::onHotkeyActivated(const QString &id) {
    const auto it = m_hotkeys.constFind(id);
    if (it == m_hotkeys.constEnd()) {
        qWarning().noquote() << kLogUnknown;
        return;
    }
    // Copied before the signal, because a slot may register a hotkey and so change the map under
    // the iterator.
    const QKeySequence sequence = it->sequence;
    Q_EMIT hotkeyActived(id);
    qInfo().noquote() << QLatin1String(kLogActivated) +
                             sequence.toString(QKeySequence::PortableText);
}
