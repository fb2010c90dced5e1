/*
 * Runs a headless GNOME desktop in a bash child process and drives it over its own session bus.
 * start() launches the script, waits for the line that names an environment file, reads that file
 * into m_values and connects m_bus with the address found there; what comes later depends on those
 * two. openRemoteDesktop() then ties a mutter remote desktop session to a screen cast and a
 * PipeWire view, which screen(), waitForChange() and click() work through. Failures are appended
 * to m_output, the text errors() returns. The destructor takes the layers down in turn, from the
 * remote session to the script.
 */
#include "GnomeDesktop.h"

#include "CaptureContext.h"
#include "PipeWireCapturer.h"
#include "PipeWireShare.h"
#include "TestSupport.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// The remote desktop and display configuration names serve twice below: as the bus name called and
// as the interface of the service's main object.
const char *const kRemoteService = "org.gnome.Mutter.RemoteDesktop";
const char *const kScreenCastService = "org.gnome.Mutter.ScreenCast";
const char *const kDisplayConfigService = "org.gnome.Mutter.DisplayConfig";
// ApplyMonitorsConfig's way: for this run only, as the settings' "keep changes" before it is
// kept.
constexpr uint kTemporaryConfig = 1;
constexpr int kButtonLeft = 0x110; // BTN_LEFT of the kernel's input codes
// Each desktop's connection has a name of its own: a name already taken would give back the
// connection to another desktop's bus.
const char *const kBusName = "glimora-gnome-desktop-%1";

// Connects to the PipeWire socket in that runtime folder and returns a descriptor the caller owns,
// or -1 on any failure. Close-on-exec keeps the descriptor out of programs the test starts later.
int connectTo(const QString &runtime) {
    const QByteArray path = QFile::encodeName(runtime + QStringLiteral("/pipewire-0"));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero, which the zeroed address supplies. With
    // Linux's 108-byte sun_path, 107 bytes still fit and 108 are refused rather than cut to
    // another path.
    if (path.size() >= int(sizeof(address.sun_path))) {
        return -1;
    }
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A monitor of a logical monitor in mutter's display configuration: its connector and the mode
// it shows.
struct MonitorMode {
    QString connector;
    QString mode;
};
// The wire form is (ssa{sv}): connector, mode and a map of properties, sent empty since nothing
// beyond the mode is asked for.
QDBusArgument &operator<<(QDBusArgument &argument, const MonitorMode &monitor) {
    argument.beginStructure();
    argument << monitor.connector << monitor.mode << QVariantMap();
    argument.endStructure();
    return argument;
}
// qDBusRegisterMetaType needs both directions of a type; setScale() only sends this one and reads
// mutter's replies field by field.
const QDBusArgument &operator>>(const QDBusArgument &argument, MonitorMode &monitor) {
    argument.beginStructure();
    argument >> monitor.connector >> monitor.mode;
    argument.endStructure();
    return argument;
}

// One entry of the layout sent to ApplyMonitorsConfig. The field types decide the D-Bus signature
// (int i, double d, uint u, bool b), so changing one, say transform to int, changes the message
// mutter is asked to take.
struct LogicalMonitor {
    int x = 0;
    int y = 0;
    double scale = 1;
    uint transform = 0;
    bool primary = false;
    QList<MonitorMode> monitors;
};
// Writes (iiduba(ssa{sv})). The order is mutter's, and the nested list goes through MonitorMode's
// operator.
QDBusArgument &operator<<(QDBusArgument &argument, const LogicalMonitor &logical) {
    argument.beginStructure();
    argument << logical.x << logical.y << logical.scale << logical.transform << logical.primary
             << logical.monitors;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, LogicalMonitor &logical) {
    argument.beginStructure();
    argument >> logical.x >> logical.y >> logical.scale >> logical.transform >> logical.primary >>
        logical.monitors;
    argument.endStructure();
    return argument;
}

} // namespace

// Lets QVariant carry the two types. The macro specialises a Qt template, so it has to stand
// outside the unnamed namespace; lists of them need no declaration of their own.
Q_DECLARE_METATYPE(MonitorMode)
Q_DECLARE_METATYPE(LogicalMonitor)

GnomeDesktop::GnomeDesktop()
    : m_bus(QString()) {}

// The order matters: the remote session is stopped while the bus still answers, the capturer is
// let go before the share it reads from is closed, and the script is ended last because the bus
// and PipeWire live in the desktop it runs.
GnomeDesktop::~GnomeDesktop() {
    // The path is set as soon as CreateSession succeeds, so a session whose later setup failed is
    // stopped too.
    if (!m_remotePath.isEmpty()) {
        m_bus.call(QDBusMessage::createMethodCall(QLatin1String(kRemoteService), m_remotePath,
                                                  QStringLiteral("org.gnome.Mutter.RemoteDesktop."
                                                                 "Session"),
                                                  QStringLiteral("Stop")));
    }
    m_capturer.reset();
    if (m_share) {
        m_share->close();
        m_share.reset();
    }
    m_viewReceiver.reset();
    QDBusConnection::disconnectFromBus(m_bus.name());
    if (m_process.state() != QProcess::NotRunning) {
        // The script stops the desktop when its input ends.
        m_process.closeWriteChannel();
        // Closing the input ends the script's cat, and its EXIT trap stops the desktop. If that
        // takes too long, SIGTERM leads to exit 143, which runs the same trap, so the desktop's
        // parts are not left behind as a plain kill would leave them.
        if (!m_process.waitForFinished(TestSupport::kWaitMs)) {
            m_process.terminate();
            m_process.waitForFinished(TestSupport::kWaitMs);
        }
    }
}

// bash gets the script's path as $0 and the sizes as "$@", so neither needs quoting inside the
// command text. After printing the environment line the shell sits in cat until its input closes,
// which keeps the desktop up for as long as this object holds the pipe.
bool GnomeDesktop::start(const QStringList &sizes) {
    const QString script = TestSupport::sourceDir() + QStringLiteral("/scripts/test-desktop.sh");
    // Both channels go into one stream, so what the script writes to standard error also reaches
    // errors().
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList arguments =
        QStringList{QStringLiteral("-c"),
                    QStringLiteral("source \"$0\"; trap gnome_desktop_stop EXIT; "
                                   "trap 'exit 143' TERM INT HUP; "
                                   "gnome_desktop_start \"$@\" || exit 1; "
                                   "echo \"environment: $gnome_env\"; cat >/dev/null"),
                    script} +
        sizes;
    m_process.start(QStringLiteral("bash"), arguments);
    QString envFile;
    const bool up = m_process.waitForStarted(TestSupport::kWaitMs) &&
                    TestSupport::waitUntil(
                        [&] {
                            m_output += m_process.readAll();
                            // Output arrives in pieces, so the path is taken only once its line
                            // break is there; otherwise half a path could be read. The marker is
                            // 13 characters long: for "environment: /tmp/x/env" at position 0 the
                            // break is at 23, and mid(13, 10) gives "/tmp/x/env".
                            const int at = m_output.indexOf("environment: ");
                            if (at >= 0 && m_output.indexOf('\n', at) > at) {
                                envFile = QString::fromLocal8Bit(
                                    m_output.mid(at + 13, m_output.indexOf('\n', at) - at - 13));
                            }
                            // A script that has ended can print nothing more, so the wait stops
                            // early instead of running its full time; the empty envFile then tells
                            // failure from success.
                            return !envFile.isEmpty() || m_process.state() == QProcess::NotRunning;
                        },
                        3 * TestSupport::kWaitMs) &&
                    !envFile.isEmpty();
    if (!up) {
        return false;
    }
    // The logs are looked for beside the environment file: /tmp/x/env makes the root /tmp/x.
    m_root = QFileInfo(envFile).path();
    QFile file(envFile);
    if (!file.open(QIODevice::ReadOnly)) {
        m_output += "no environment file " + envFile.toLocal8Bit();
        return false;
    }
    for (const QByteArray &line : file.readAll().split('\n')) {
        const int eq = line.indexOf('=');
        // Only the first '=' splits a line, so a value such as unix:path=/tmp/bus keeps its own.
        // Lines that are empty or have no name before the '=' are passed over.
        if (eq > 0) {
            m_values.insert(QString::fromLocal8Bit(line.left(eq)),
                            QString::fromLocal8Bit(line.mid(eq + 1)));
        }
    }
    m_bus = QDBusConnection::connectToBus(
        value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")),
        QString::fromLatin1(kBusName).arg(reinterpret_cast<quintptr>(this), 0, 16));
    return m_bus.isConnected();
}

// The remote desktop is tried only after a successful start, as it needs the bus. On failure the
// warning is written while the object still holds its output; returning null then destroys it,
// which also ends a desktop that came up halfway.
std::unique_ptr<GnomeDesktop> GnomeDesktop::startForSuite(bool remoteDesktop) {
    auto desktop = std::make_unique<GnomeDesktop>();
    if (!desktop->start() || (remoteDesktop && !desktop->openRemoteDesktop())) {
        qWarning().noquote() << "the GNOME desktop did not come up:" << desktop->errors();
        return nullptr;
    }
    return desktop;
}

// Reads mutter's present layout, changes nothing in it but the scale and sends it back whole,
// since ApplyMonitorsConfig takes a complete layout and not a difference. True means mutter
// accepted the call; nothing here waits for windows to redraw at the new scale.
bool GnomeDesktop::setScale(double scale) {
    // Without these registrations Qt cannot marshal the layout into the call. Registering again on
    // a later call does no harm.
    qDBusRegisterMetaType<MonitorMode>();
    qDBusRegisterMetaType<QList<MonitorMode>>();
    qDBusRegisterMetaType<LogicalMonitor>();
    qDBusRegisterMetaType<QList<LogicalMonitor>>();
    const QString path = QStringLiteral("/org/gnome/Mutter/DisplayConfig");
    const QDBusMessage state = m_bus.call(QDBusMessage::createMethodCall(
        QLatin1String(kDisplayConfigService), path, QLatin1String(kDisplayConfigService),
        QStringLiteral("GetCurrentState")));
    // The first three arguments are used below: the serial, the monitors and the logical monitors.
    // A shorter reply would make the at() calls run past the end.
    if (state.type() != QDBusMessage::ReplyMessage || state.arguments().size() < 3) {
        m_output += "display state: " + state.errorMessage().toLocal8Bit();
        return false;
    }
    // Handed back with the new layout, so that mutter can refuse a change based on a state that is
    // no longer the current one.
    const uint serial = state.arguments().at(0).toUInt();
    // Each monitor's mode now: the one marked current among those it offers.
    QMap<QString, QString> currentMode;
    // A QDBusArgument is read like a cursor, so the begin and end calls must mirror the nesting:
    // monitors, each with its identity structure, then an array of modes. endStructure() steps
    // over what is left unread, here the properties after each monitor's modes.
    const QDBusArgument monitors = state.arguments().at(1).value<QDBusArgument>();
    monitors.beginArray();
    while (!monitors.atEnd()) {
        monitors.beginStructure();
        QString connector;
        QString ignored;
        monitors.beginStructure();
        monitors >> connector >> ignored >> ignored >> ignored;
        monitors.endStructure();
        monitors.beginArray();
        while (!monitors.atEnd()) {
            QString id;
            int width = 0;
            int height = 0;
            double rate = 0;
            double preferredScale = 0;
            QList<double> scales;
            QVariantMap properties;
            monitors.beginStructure();
            monitors >> id >> width >> height >> rate >> preferredScale >> scales >> properties;
            monitors.endStructure();
            // The property is absent from modes not in use, and an absent value converts to false.
            if (properties.value(QStringLiteral("is-current")).toBool()) {
                currentMode.insert(connector, id);
            }
        }
        monitors.endArray();
        monitors.endStructure();
    }
    monitors.endArray();
    // The logical monitors as they are, each at the new scale; a monitor's place stays, as
    // mutter lays its monitors out in pixels.
    QList<LogicalMonitor> layout;
    const QDBusArgument logical = state.arguments().at(2).value<QDBusArgument>();
    logical.beginArray();
    while (!logical.atEnd()) {
        LogicalMonitor monitor;
        logical.beginStructure();
        // The old scale is read because the fields come in sequence; it is replaced once the
        // monitor's structure is done.
        logical >> monitor.x >> monitor.y >> monitor.scale >> monitor.transform >> monitor.primary;
        logical.beginArray();
        while (!logical.atEnd()) {
            QString connector;
            QString ignored;
            logical.beginStructure();
            logical >> connector >> ignored >> ignored >> ignored;
            logical.endStructure();
            // The state names a logical monitor's outputs by identity alone, while the call wants
            // a mode for each, hence the lookup by connector in the map built above.
            monitor.monitors.append({connector, currentMode.value(connector)});
        }
        logical.endArray();
        logical.endStructure();
        monitor.scale = scale;
        layout.append(monitor);
    }
    logical.endArray();
    QDBusMessage apply = QDBusMessage::createMethodCall(QLatin1String(kDisplayConfigService), path,
                                                        QLatin1String(kDisplayConfigService),
                                                        QStringLiteral("ApplyMonitorsConfig"));
    // The layout travels as a QVariant because it is a type of our own; Qt unpacks it to a plain
    // array of structures, not to a D-Bus variant.
    apply << serial << kTemporaryConfig << QVariant::fromValue(layout) << QVariantMap();
    const QDBusMessage applied = m_bus.call(apply);
    if (applied.type() != QDBusMessage::ReplyMessage) {
        m_output +=
            "scale " + QByteArray::number(scale) + ": " + applied.errorMessage().toLocal8Bit();
        return false;
    }
    return true;
}

// Output is added to what was collected before and never cleared, so a second call returns the
// earlier text as well.
QString GnomeDesktop::errors() {
    m_output += m_process.readAll();
    return QString::fromLocal8Bit(m_output);
}

QString GnomeDesktop::logTails(int lines) const {
    QString text;
    for (const QString &name : QDir(m_root).entryList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile log(m_root + QLatin1Char('/') + name);
        if (!log.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QList<QByteArray> all = log.readAll().split('\n');
        text += QStringLiteral("\n--- %1, its last lines:\n").arg(name);
        // A log ending in a line break splits into one more, empty, piece, which the extra 1
        // allows for: 30 lines give 31 pieces, and with lines at 20 the loop starts at 10 and
        // shows the last 20 lines and the empty piece. A shorter log starts at 0.
        for (int i = std::max(0, int(all.size()) - lines - 1); i < all.size(); ++i) {
            text += QString::fromLocal8Bit(all.at(i)) + QLatin1Char('\n');
        }
    }
    return text;
}

QProcessEnvironment GnomeDesktop::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed before the desktop's values go in, so the test's own sound server is not inherited,
    // while one named by the desktop's environment file would still apply.
    env.remove(QStringLiteral("PULSE_SERVER"));
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it) {
        env.insert(it.key(), it.value());
    }
    return env;
}

// The steps build on each other: the session gives an id, the id ties the screen cast to it,
// starting it gives the stream, and the stream's node and size are what the capturer needs. Each
// failure that is checked adds its reason to m_output.
bool GnomeDesktop::openRemoteDesktop() {
    QDBusMessage reply = m_bus.call(QDBusMessage::createMethodCall(
        QLatin1String(kRemoteService), QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
        QLatin1String(kRemoteService), QStringLiteral("CreateSession")));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        m_output += "remote desktop: " + reply.errorMessage().toLocal8Bit();
        return false;
    }
    m_remotePath = reply.arguments().value(0).value<QDBusObjectPath>().path();
    const QString remoteSession = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");
    QDBusMessage get = QDBusMessage::createMethodCall(
        QLatin1String(kRemoteService), m_remotePath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << remoteSession << QStringLiteral("SessionId");
    reply = m_bus.call(get);
    const QString sessionId = reply.arguments().value(0).value<QDBusVariant>().variant().toString();

    QVariantMap properties;
    properties.insert(QStringLiteral("remote-desktop-session-id"), sessionId);
    QVariantMap recordOptions;
    recordOptions.insert(QStringLiteral("cursor-mode"), 0u); // hidden: the picture alone
    m_cast = std::make_unique<MutterScreenCast>(m_bus);
    // The cast belongs to the remote session, so it is started by that session's Start call,
    // passed in here, and not by one of its own.
    if (!m_cast->record(properties, QStringLiteral("RecordMonitor"), {QString(), recordOptions}) ||
        !m_cast->start(QDBusMessage::createMethodCall(QLatin1String(kRemoteService), m_remotePath,
                                                      remoteSession, QStringLiteral("Start")))) {
        m_output += m_cast->error().toLocal8Bit();
        return false;
    }
    QDBusMessage parameters = QDBusMessage::createMethodCall(
        QLatin1String(kScreenCastService), m_cast->streamPath(),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    parameters << QStringLiteral("org.gnome.Mutter.ScreenCast.Stream")
               << QStringLiteral("Parameters");
    reply = m_bus.call(parameters);
    const QVariantMap streamParameters =
        qdbus_cast<QVariantMap>(reply.arguments().value(0).value<QDBusVariant>().variant());
    // The size comes as a structure of two ints inside the property map, which Qt leaves
    // undecoded, so it is taken apart by hand.
    const QDBusArgument sizeArgument =
        streamParameters.value(QStringLiteral("size")).value<QDBusArgument>();
    int width = 0;
    int height = 0;
    sizeArgument.beginStructure();
    sizeArgument >> width >> height;
    sizeArgument.endStructure();
    m_screenSize = QSize(width, height);

    m_share = PipeWireShare::open(connectPipeWire(), nullptr);
    auto *capturer =
        new PipeWireCapturer(m_share, m_cast->node(), QRect(QPoint(0, 0), m_screenSize));
    capturer->setOutputSize(QSize(0, 0));
    CaptureContext context;
    context.outputName = QStringLiteral("test view");
    const bool set = capturer->init(context);
    // Held before the result of init() is looked at, so a capturer that failed to set up is
    // released the same way. deleteLater leaves the deletion to the event loop of the capturer's
    // thread.
    m_capturer = QSharedPointer<IDeskCapture>(capturer, &QObject::deleteLater);
    m_viewReceiver = std::make_unique<QObject>();
    // The receiver belongs to the thread that runs this, so frames sent from another thread are
    // queued and m_newest is touched on this thread alone. They arrive only while its event loop
    // runs.
    QObject::connect(capturer, &IDeskCapture::frameTick, m_viewReceiver.get(),
                     [this](const QImage &frame) { m_newest = frame; });
    if (!set) {
        m_output += "the test's own view of the screen failed";
        return false;
    }
    m_screen = QImage();
    return true;
}

int GnomeDesktop::connectPipeWire() const {
    return connectTo(value(QStringLiteral("XDG_RUNTIME_DIR")));
}

// Gives the frame that answers this request, or, if none comes within 2 seconds, the last one
// kept. A picture returned is therefore no proof that the view is still delivering.
QImage GnomeDesktop::screen() {
    if (!m_capturer) {
        return {};
    }
    // The newest picture, asked for again: the view sends only changes.
    m_newest = QImage();
    m_capturer->repeatLastFrame();
    TestSupport::waitUntil([&] { return !m_newest.isNull(); }, 2000);
    if (!m_newest.isNull()) {
        m_screen = m_newest;
    }
    return m_screen;
}

// A null before counts as different from the first picture that comes. Each check may itself wait
// up to 2 seconds in screen(), so the call can outlast timeoutMs by about that much.
bool GnomeDesktop::waitForChange(const QImage &before, int timeoutMs) {
    return TestSupport::waitUntil(
        [&] {
            const QImage now = screen();
            return !now.isNull() && now != before;
        },
        timeoutMs);
}

void GnomeDesktop::click(const QPoint &at) {
    if (!m_cast) {
        return; // no remote desktop to press with
    }
    const QString session = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");
    QDBusMessage move =
        QDBusMessage::createMethodCall(QLatin1String(kRemoteService), m_remotePath, session,
                                       QStringLiteral("NotifyPointerMotionAbsolute"));
    // The pointer comes from beside the spot, as a hand's would: a press without a motion
    // before it can land before the client knows where the pointer is.
    QDBusMessage near = move;
    near << m_cast->streamPath() << double(at.x() + 2) << double(at.y() + 2);
    m_bus.call(near);
    TestSupport::spin(50);
    move << m_cast->streamPath() << double(at.x()) << double(at.y());
    m_bus.call(move);
    TestSupport::spin(50);
    // Press and release are separate calls, each followed by 50 ms of event loop, so a window can
    // handle the press before the button comes up.
    for (bool pressed : {true, false}) {
        QDBusMessage button =
            QDBusMessage::createMethodCall(QLatin1String(kRemoteService), m_remotePath, session,
                                           QStringLiteral("NotifyPointerButton"));
        button << kButtonLeft << pressed;
        m_bus.call(button);
        TestSupport::spin(50);
    }
}

// Presses and releases one key, named by its X keysym (0xff0d is Return) and not by a key code. It
// is sent to the session at m_remotePath, so openRemoteDesktop() has to have succeeded first;
// which window gets it depends on the desktop's focus.
void GnomeDesktop::key(quint32 keysym) {
    for (bool pressed : {true, false}) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(QLatin1String(kRemoteService), m_remotePath,
                                           QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"),
                                           QStringLiteral("NotifyKeyboardKeysym"));
        message << keysym << pressed;
        m_bus.call(message);
        TestSupport::spin(50);
    }
}
