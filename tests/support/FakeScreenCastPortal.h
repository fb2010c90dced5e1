#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>

// The portal's forms: a pair of numbers "(ii)" and a stream "(ua{sv})".
struct PortalPair {
    int first = 0;
    int second = 0;
};
Q_DECLARE_METATYPE(PortalPair)

struct PortalStream {
    uint node = 0;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(PortalStream)
Q_DECLARE_METATYPE(QList<PortalStream>)

QDBusArgument &operator<<(QDBusArgument &argument, const PortalPair &pair);
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalPair &pair);
QDBusArgument &operator<<(QDBusArgument &argument, const PortalStream &stream);
const QDBusArgument &operator>>(const QDBusArgument &argument, PortalStream &stream);

// The screen-cast portal as a desktop answers it, on a session bus of the test's own: every
// request granted at once, the user's choice in its dialog made by the test, with a stream for
// each monitor shared and a restore token. The test ends a session as the desktop would, takes
// the portal away and back, and has it stall on the PipeWire connections. It answers on the
// thread that made it, driven by that thread's event loop (TestSupport::waitUntil).
class FakeScreenCastPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.ScreenCast")
    Q_PROPERTY(uint AvailableCursorModes READ cursorModes)
    Q_PROPERTY(uint version READ version)
public:
    FakeScreenCastPortal();
    ~FakeScreenCastPortal() override;
    FakeScreenCastPortal(const FakeScreenCastPortal &) = delete;
    FakeScreenCastPortal &operator=(const FakeScreenCastPortal &) = delete;

    // Starts the bus, makes it this process's session bus (the program's portal client talks to
    // it from its first call on) and serves the portal there under its name. False, with why in
    // error(), when the bus or the name could not be had.
    bool start();
    QString error() const { return m_error; }

    uint cursorModes() const { return 2; }
    uint version() const { return portalVersion; }

    // The portal's name taken and given up, as its process starts and ends.
    bool takeName();
    bool dropName();
    // The desktop ends the last session.
    void closeSession();
    // Releases the PipeWire connections held back, and answers the next ones at once again.
    void answerRemotes();

    // The interface's version: from 4 on, a portal keeps a choice.
    uint portalVersion = 4;
    // The monitors the next Start shares, in the desktop's logical layout, and whether it gives
    // their places (it need not).
    QList<QRect> shares = {QRect(0, 0, 1920, 1080)};
    bool placesGiven = true;
    // The portal stalls on the PipeWire connections until answerRemotes().
    bool holdRemotes = false;

    int sessions = 0;
    // What each SelectSources brought: the restore token (empty: none, the dialog shows) and all
    // its options; and each Start's parent window for the dialog.
    QStringList restoreTokens;
    QList<QVariantMap> selectOptions;
    QStringList parentWindows;
    int remotesAsked = 0;

public Q_SLOTS:
    QDBusObjectPath CreateSession(const QVariantMap &options, const QDBusMessage &message);
    QDBusObjectPath SelectSources(const QDBusObjectPath &session, const QVariantMap &options,
                                  const QDBusMessage &message);
    QDBusObjectPath Start(const QDBusObjectPath &session, const QString &parent,
                          const QVariantMap &options, const QDBusMessage &message);
    QDBusUnixFileDescriptor OpenPipeWireRemote(const QDBusObjectPath &session,
                                               const QVariantMap &options,
                                               const QDBusMessage &message);

private:
    bool fail(const QString &why);
    void answerRemote(const QDBusMessage &call);
    QDBusObjectPath respond(const QDBusMessage &message, const QVariantMap &options,
                            const QVariantMap &results);

    QTemporaryDir m_folder;
    QProcess m_daemon;
    QDBusConnection m_bus{QString()};
    QString m_session;
    QList<QDBusMessage> m_heldRemotes;
    QString m_error;
};
