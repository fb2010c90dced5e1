#include "HotKeyManager.h"

#include "GlobalHotkey.h"

#include <QtDebug>

namespace {
const char *const kLogReplaced =
    "[HotkeyManager]: The hotkey action has been added, this will cause the action to be changed";
const char *const kLogRefused = "[HotkeyManager]: The hotkey combine has been registered ";
const char *const kLogUnknown = "[HotkeyManager]: Not such hotKey combination";
const char *const kLogActivated = "[HotkeyManager]: The hotkey combine has been actived ";
} // namespace

HotKeyManager::HotKeyManager(QObject *parent)
    : QObject(parent) {}

// The map goes with the manager, and each entry's hotkey releases its combination.
HotKeyManager::~HotKeyManager() = default;

bool HotKeyManager::registerHotkey(const QString &id, const QKeySequence &sequence) {
    const auto existing = m_hotkeys.constFind(id);
    if (existing != m_hotkeys.constEnd()) {
        if (existing->sequence == sequence) {
            return true;
        }
        qInfo().noquote() << kLogReplaced << id;
    }

    auto hotkey = std::make_shared<GlobalHotkey>(sequence, true);
    if (!hotkey->isRegistered()) {
        qWarning().noquote() << QLatin1String(kLogRefused) + id;
        return false;
    }
    m_hotkeys.remove(id);
    connect(hotkey.get(), &GlobalHotkey::activated, this, [this, id] { onHotkeyActivated(id); });
    m_hotkeys.insert(id, HotkeyEntry{sequence, hotkey});
    return true;
}

bool HotKeyManager::isHotkeyAvailable(QKeySequence sequence) {
    GlobalHotkey probe(sequence, true);
    return probe.isRegistered();
}

QString HotKeyManager::actionHoldingCombination(const QKeySequence &sequence,
                                                const QString &exceptId) const {
    for (auto it = m_hotkeys.constBegin(); it != m_hotkeys.constEnd(); ++it) {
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
    const QKeySequence sequence = it->sequence;
    Q_EMIT hotkeyActived(id);
    qInfo().noquote() << QLatin1String(kLogActivated) +
                             sequence.toString(QKeySequence::PortableText);
}
