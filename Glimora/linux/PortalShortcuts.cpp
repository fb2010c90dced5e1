/*
 * Binds global hotkeys in one or two portal requests and passes on the desktop's signals. bind
 * sends CreateSession; onResponse receives each answer and uses m_step to tell which request it
 * belongs to, then either finishes at once or sends BindShortcuts. takeTriggers reads the
 * desktop's list from both answers and from later ShortcutsChanged signals into m_triggers. Errors
 * of a call and refusals both end in fail, which reports once per bind. The signal handlers
 * compare the session handle, so they act only on this object's session.
 */
#include "PortalShortcuts.h"

#include "PortalRequest.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QPair>
#include <QTimer>
#include <QtDebug>

namespace {

const char *const kLogPrefix = "[PortalShortcuts]:";
const char *const kInterface = "org.freedesktop.portal.GlobalShortcuts";
const char *const kSessionInterface = "org.freedesktop.portal.Session";
// The desktop keeps the shortcuts the user chose under the session's name, so it is the same at
// every start: a new name would make them new shortcuts and lose the user's choice.
const char *const kSessionToken = "glimora_hotkeys";
// A portal answers a property read at once; nothing waits on the answer (X11 grabs hold the
// hotkeys meanwhile), so the deadline also covers a portal that is slow to start at log-in.
constexpr int kOfferedDeadlineMs = 60000;

// The portal's a(sa{sv}): per shortcut its id and its properties.
using ShortcutList = QList<QPair<QString, QVariantMap>>;

struct KeyName {
    int key;
    const char *name;
};

// XKB key names of the keys a hotkey is made of, beside letters, digits and F-keys.
const KeyName kKeyNames[] = {
    {Qt::Key_Escape, "Escape"},
    {Qt::Key_Tab, "Tab"},
    {Qt::Key_Backspace, "BackSpace"},
    {Qt::Key_Return, "Return"},
    {Qt::Key_Enter, "KP_Enter"},
    {Qt::Key_Insert, "Insert"},
    {Qt::Key_Delete, "Delete"},
    {Qt::Key_Pause, "Pause"},
    {Qt::Key_Print, "Print"},
    {Qt::Key_Home, "Home"},
    {Qt::Key_End, "End"},
    {Qt::Key_Left, "Left"},
    {Qt::Key_Up, "Up"},
    {Qt::Key_Right, "Right"},
    {Qt::Key_Down, "Down"},
    {Qt::Key_PageUp, "Prior"},
    {Qt::Key_PageDown, "Next"},
    {Qt::Key_Space, "space"},
    {Qt::Key_Minus, "minus"},
    {Qt::Key_Equal, "equal"},
    {Qt::Key_Plus, "plus"},
    {Qt::Key_Comma, "comma"},
    {Qt::Key_Period, "period"},
    {Qt::Key_Slash, "slash"},
    {Qt::Key_Backslash, "backslash"},
    {Qt::Key_Semicolon, "semicolon"},
    {Qt::Key_Apostrophe, "apostrophe"},
    {Qt::Key_BracketLeft, "bracketleft"},
    {Qt::Key_BracketRight, "bracketright"},
    {Qt::Key_QuoteLeft, "grave"},
};

// Expects a key without modifier bits. F-keys are counted from Key_F1, so Key_F10 gives "F10".
// Qt's codes for letters and digits equal their characters, and the letter is lowered because XKB
// names are case-sensitive: Key_A gives "a". An empty result means the key has no known name.
QString keyName(int key) {
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    }
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) {
        return QString(QChar(key)).toLower();
    }
    for (const KeyName &k : kKeyNames) {
        if (k.key == key) {
            return QString::fromLatin1(k.name);
        }
    }
    return QString();
}

// Qt can marshal the nested list only after both the pair and the list are registered. The static
// initialiser does it once per process, however many objects are constructed.
void registerTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<QPair<QString, QVariantMap>>();
        qDBusRegisterMetaType<ShortcutList>();
        return true;
    }();
    Q_UNUSED(registered);
}

// The shortcuts as the portal takes them: a description and the proposed trigger each.
ShortcutList portalList(const QList<PortalShortcuts::Shortcut> &shortcuts) {
    ShortcutList list;
    for (const PortalShortcuts::Shortcut &shortcut : shortcuts) {
        QVariantMap properties{{QStringLiteral("description"), shortcut.description}};
        const QString trigger = PortalShortcuts::portalTrigger(shortcut.preferred);
        // Without a known key name the shortcut is still listed, only with no proposal, so the
        // list stays as long as the one passed in.
        if (!trigger.isEmpty()) {
            properties.insert(QStringLiteral("preferred_trigger"), trigger);
        }
        list.append(qMakePair(shortcut.id, properties));
    }
    return list;
}

} // namespace

PortalShortcuts::PortalShortcuts(QObject *parent)
    : QObject(parent)
    , m_request(new PortalRequest(QString::fromLatin1(kInterface), this)) {
    registerTypes();
    connect(m_request, &PortalRequest::answered, this, &PortalShortcuts::onResponse);
    connect(m_request, &PortalRequest::callFailed, this,
            [this](const QString &method, const QDBusError &error) {
                fail(method + QStringLiteral(": ") + error.message());
            });
}

PortalShortcuts::~PortalShortcuts() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The handle is empty until CreateSession has succeeded, and then there is no session to
    // close.
    if (!m_sessionHandle.isEmpty() && bus.isConnected()) {
        // No answer is awaited: the portal also ends the session when the program leaves the bus.
        bus.call(QDBusMessage::createMethodCall(
                     QString::fromLatin1(PortalRequest::kService), m_sessionHandle,
                     QString::fromLatin1(kSessionInterface), QStringLiteral("Close")),
                 QDBus::NoBlock);
    }
}

void PortalShortcuts::askOffered(QObject *context, std::function<void(bool offered)> answer) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qInfo().noquote() << kLogPrefix << "the desktop offers no global shortcuts: no session bus";
        // Through the event loop all the same: the caller is told after it has set itself up.
        QTimer::singleShot(0, context, [answer] { answer(false); });
        return;
    }
    QDBusMessage get = QDBusMessage::createMethodCall(
        QString::fromLatin1(PortalRequest::kService),
        QString::fromLatin1(PortalRequest::kObjectPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString::fromLatin1(kInterface) << QStringLiteral("version");
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(get, kOfferedDeadlineMs), context);
    // The context is both the watcher's parent and the receiver, so if it is destroyed first the
    // watcher goes with it and the answer function is not called. Any reply without an error
    // counts as offered; the version number itself is not looked at.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, answer](QDBusPendingCallWatcher *) {
                         // Deleted later because this runs inside the watcher's own signal; its
                         // error is still read below.
                         watcher->deleteLater();
                         if (watcher->isError()) {
                             qInfo().noquote()
                                 << kLogPrefix << "the desktop offers no global shortcuts:"
                                 << watcher->error().message();
                             answer(false);
                             return;
                         }
                         answer(true);
                     });
}

QString PortalShortcuts::portalTrigger(const QKeySequence &sequence) {
    if (sequence.isEmpty()) {
        return QString();
    }
    // Key and modifiers share one integer. Ctrl+Alt+F10 is 0x0D000039: masking off the modifiers
    // leaves 0x01000039, which is Key_F10, and the tests below find Control and Alt, so the result
    // is "CTRL+ALT+F10". Further combinations of the sequence are ignored.
    const int combination = sequence[0];
    const QString name = keyName(combination & ~int(Qt::KeyboardModifierMask));
    if (name.isEmpty()) {
        return QString();
    }
    QString trigger;
    if (combination & Qt::ControlModifier) {
        trigger += QStringLiteral("CTRL+");
    }
    if (combination & Qt::AltModifier) {
        trigger += QStringLiteral("ALT+");
    }
    if (combination & Qt::ShiftModifier) {
        trigger += QStringLiteral("SHIFT+");
    }
    if (combination & Qt::MetaModifier) {
        trigger += QStringLiteral("LOGO+");
    }
    return trigger + name;
}

void PortalShortcuts::bind(const QList<Shortcut> &shortcuts) {
    m_shortcuts = shortcuts;
    const ShortcutList list = portalList(shortcuts);
    // Set before sending, so that the answer finds the right step. It also leaves Failed behind,
    // which lets a new attempt report its own failure.
    m_step = Step::CreatingSession;
    // The counter gives each request its own token, "glimora_1" and then "glimora_2", unlike the
    // session token, which stays fixed. The token goes to the portal in the options and to
    // m_request as well, so both must carry the same value.
    const QString token = QStringLiteral("glimora_%1").arg(++m_requests);
    // Some desktops (KDE Plasma 5.27) take the shortcuts with the session, others only through
    // BindShortcuts: they go with both.
    const QVariantMap options{
        {QStringLiteral("handle_token"), token},
        {QStringLiteral("session_handle_token"), QString::fromLatin1(kSessionToken)},
        {QStringLiteral("shortcuts"), QVariant::fromValue(list)},
    };
    m_request->send(QStringLiteral("CreateSession"), {options}, token);
}

void PortalShortcuts::fail(const QString &why) {
    // Only the first failure of an attempt is logged and emitted; later ones would repeat an
    // outcome the receiver already has.
    if (m_step == Step::Failed) {
        return;
    }
    m_step = Step::Failed;
    qWarning().noquote() << kLogPrefix << "the desktop did not bind the hotkeys:" << why;
    Q_EMIT failed(why);
}

bool PortalShortcuts::takeTriggers(const QVariant &shortcuts) {
    // QtDBus leaves a nested structure it has not converted as a QDBusArgument. A result without
    // the "shortcuts" key gives an invalid variant and ends here too, with m_triggers untouched.
    if (shortcuts.userType() != qMetaTypeId<QDBusArgument>()) {
        return false;
    }
    const ShortcutList list = qdbus_cast<ShortcutList>(shortcuts.value<QDBusArgument>());
    QMap<QString, QString> triggers;
    for (const auto &shortcut : list) {
        triggers.insert(shortcut.first,
                        shortcut.second.value(QStringLiteral("trigger_description")).toString());
    }
    // An empty list counts as no list, so the triggers known so far are kept.
    if (triggers.isEmpty()) {
        return false;
    }
    // Compared before the assignment below, which would make both maps equal.
    const bool changed = triggers != m_triggers;
    m_triggers = triggers;
    for (auto it = m_triggers.constBegin(); it != m_triggers.constEnd(); ++it) {
        qInfo().noquote() << kLogPrefix << "the desktop binds" << it.key() << "to"
                          << (it->isEmpty() ? QStringLiteral("no key") : *it);
    }
    // While the session is being set up the step is not yet Bound, so the first triggers are
    // announced by bound() alone and triggersChanged() is left for later changes.
    if (changed && m_step == Step::Bound) {
        Q_EMIT triggersChanged();
    }
    return true;
}

void PortalShortcuts::onResponse(uint response, const QVariantMap &results) {
    if (response != PortalRequest::kSuccess) {
        fail(response == PortalRequest::kCancelled
                 ? QStringLiteral("the user declined")
                 : QStringLiteral("the desktop refused (%1)").arg(response));
        return;
    }
    if (m_step == Step::CreatingSession) {
        m_sessionHandle = results.value(QStringLiteral("session_handle")).toString();
        if (m_sessionHandle.isEmpty()) {
            fail(QStringLiteral("no session"));
            return;
        }
        // Both signals are connected before BindShortcuts is sent or bound() is emitted, so a key
        // press or change right after binding is not missed.
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.connect(QString::fromLatin1(PortalRequest::kService),
                    QString::fromLatin1(PortalRequest::kObjectPath),
                    QString::fromLatin1(kInterface), QStringLiteral("Activated"), this,
                    SLOT(onActivated(QDBusMessage)));
        bus.connect(QString::fromLatin1(PortalRequest::kService),
                    QString::fromLatin1(PortalRequest::kObjectPath),
                    QString::fromLatin1(kInterface), QStringLiteral("ShortcutsChanged"), this,
                    SLOT(onShortcutsChanged(QDBusMessage)));
        // A desktop that bound every shortcut with the session is asked nothing more: there
        // BindShortcuts opens the desktop's shortcut settings, at every start.
        if (takeTriggers(results.value(QStringLiteral("shortcuts"))) &&
            m_triggers.size() == m_shortcuts.size()) {
            m_step = Step::Bound;
            Q_EMIT bound();
            return;
        }
        m_step = Step::Binding;
        const QString token = QStringLiteral("glimora_%1").arg(++m_requests);
        m_request->send(QStringLiteral("BindShortcuts"),
                        {QVariant::fromValue(QDBusObjectPath(m_sessionHandle)),
                         QVariant::fromValue(portalList(m_shortcuts)), QString(),
                         QVariantMap{{QStringLiteral("handle_token"), token}}},
                        token);
        return;
    }
    if (m_step == Step::Binding) {
        // The result is not checked: an answer without a list still counts as bound, and
        // triggers() then keeps what the session's answer gave. The step changes only afterwards,
        // so that triggersChanged() does not fire ahead of bound().
        takeTriggers(results.value(QStringLiteral("shortcuts")));
        m_step = Step::Bound;
        Q_EMIT bound();
    }
}

void PortalShortcuts::onActivated(const QDBusMessage &message) {
    const QList<QVariant> arguments = message.arguments();
    // The connection matches service, path and interface but not the session, so the first
    // argument must be compared. An argument of another type yields an empty path, which cannot
    // equal the stored handle.
    if (arguments.size() < 2 ||
        arguments.at(0).value<QDBusObjectPath>().path() != m_sessionHandle) {
        return;
    }
    Q_EMIT activated(arguments.at(1).toString());
}

void PortalShortcuts::onShortcutsChanged(const QDBusMessage &message) {
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 ||
        arguments.at(0).value<QDBusObjectPath>().path() != m_sessionHandle) {
        return;
    }
    // The list replaces the whole map, so an id the desktop leaves out disappears from triggers().
    // triggersChanged() follows only if something differs.
    takeTriggers(arguments.at(1));
}
