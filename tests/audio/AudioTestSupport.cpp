/*
 * Drives and inspects a PulseAudio server for the capture tests by running pactl, pacmd and pacat
 * as child processes and reading what they print. Listing record streams is the base: the waits,
 * the stream killer and the failure text poll or format its result. Helpers that hold a capturer
 * go through the shared capture manager, and a hold is given back before its sink is unloaded. The
 * recorder and the killer work from the event loop of the thread that made them, so tests have to
 * keep that loop turning. A private server can be started, killed and started again at one
 * unchanged address.
 */
#include "AudioTestSupport.h"

#include "AudioCapManager.h"
#include "QueuedSignalSpy.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QPair>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace AudioTest {

// Blocks until pactl ends or kWaitMs has passed. The child inherits this process's environment, so
// a PULSE_SERVER set with qputenv decides which server is asked. What was printed is returned on
// failure too; a caller that must tell an empty answer from no answer passes ok.
QString pactl(const QStringList &arguments, bool *ok) {
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    const bool finished = process.waitForFinished(kWaitMs);
    if (ok != nullptr) {
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool serverCommand(const QStringList &arguments) {
    QProcess process;
    // pacmd finds the server by its runtime folder, not by PULSE_SERVER: the folder of the
    // server's socket (<runtime>/pulse/native) is given to it.
    const QString address = qEnvironmentVariable("PULSE_SERVER");
    // With unix:/tmp/t/runtime/pulse/native, mid(5) drops the prefix, dir() gives
    // /tmp/t/runtime/pulse and cdUp() gives /tmp/t/runtime. With another kind of address pacmd
    // runs in the inherited environment.
    if (address.startsWith(QLatin1String("unix:"))) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QDir runtime = QFileInfo(address.mid(5)).dir();
        runtime.cdUp();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        process.setProcessEnvironment(env);
    }
    process.start(QStringLiteral("pacmd"), arguments);
    const bool finished = process.waitForFinished(kWaitMs);
    // pacmd ends with 0 even when the server refused; the refusal is what it prints.
    const QByteArray said = process.readAllStandardOutput().trimmed();
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
           said.isEmpty();
}

// An empty source means no filter by source. ok is set to false up front and to true on the paths
// where the server answered, so an early return leaves it false and an empty list with ok true
// really means no streams.
QList<RecordStream> listRecordStreams(qint64 pid, const QString &source, bool *ok) {
    bool answered = false;
    QList<RecordStream> streams;
    if (ok != nullptr) {
        *ok = false;
    }
    // Stays -1 when no source was asked for, which switches off the comparison in the loop over
    // the outputs.
    qint64 sourceIndex = -1;
    if (!source.isEmpty()) {
        const QJsonArray sources =
            QJsonDocument::fromJson(
                pactl({QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"),
                       QStringLiteral("short"), QStringLiteral("sources")},
                      &answered)
                    .toUtf8())
                .array();
        if (!answered) {
            return streams;
        }
        for (const QJsonValue &entry : sources) {
            if (entry[QStringLiteral("name")].toString() == source) {
                sourceIndex = entry[QStringLiteral("index")].toInt(-1);
            }
        }
        // A source the server does not list, such as the monitor of an unloaded sink, has no
        // streams: that is an answer, not a failure.
        if (sourceIndex < 0) {
            if (ok != nullptr) {
                *ok = true;
            }
            return streams;
        }
    }
    const QJsonArray outputs =
        QJsonDocument::fromJson(pactl({QStringLiteral("-f"), QStringLiteral("json"),
                                       QStringLiteral("list"), QStringLiteral("source-outputs")},
                                      &answered)
                                    .toUtf8())
            .array();
    if (!answered) {
        return streams;
    }
    // A capturer records with two streams of one connection, the audio and the watch beside
    // it: the two are one record stream here, and either left alone counts as one too.
    QMap<QPair<int, int>, QList<int>> captures;
    QMap<QPair<int, int>, QList<int>> watches;
    QMap<int, bool> corked;
    for (const QJsonValue &output : outputs) {
        const QJsonValue properties = output[QStringLiteral("properties")];
        const QString owner = properties[QStringLiteral("application.process.id")].toString();
        const int sourceOfOutput = output[QStringLiteral("source")].toInt(-1);
        // The process id is a text property of the stream, so the pid is compared as text.
        if (owner != QString::number(pid) || (sourceIndex >= 0 && sourceOfOutput != sourceIndex)) {
            continue;
        }
        // Going through text accepts the client index as a JSON number or as a string: 7 and "7"
        // both give 7. Text that is no number gives 0.
        const int client = output[QStringLiteral("client")].toVariant().toString().toInt();
        const int index = output[QStringLiteral("index")].toInt(-1);
        // The name's ending is what tells the two streams of a capturer apart.
        const bool watch =
            properties[QStringLiteral("media.name")].toString().endsWith(QLatin1String(" watch"));
        (watch ? watches : captures)[{client, sourceOfOutput}].append(index);
        corked[index] = output[QStringLiteral("corked")].toBool();
    }
    // A key may be in both maps, or in one when half of a pair is gone. The joined list has to be
    // sorted because std::unique drops just neighbouring duplicates: (5,2),(6,2) + (5,2) becomes
    // (5,2),(5,2),(6,2), then (5,2),(6,2).
    QList<QPair<int, int>> keys = captures.keys() + watches.keys();
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    for (const QPair<int, int> &key : qAsConst(keys)) {
        const QList<int> audio = captures.value(key);
        const QList<int> watch = watches.value(key);
        // Pairs by position, and the longer list sets the count. Audio 12 with watch 13 gives one
        // entry holding both; watch 13 alone gives one entry with index -1, corked false and watch
        // 13.
        for (int i = 0; i < std::max(audio.size(), watch.size()); ++i) {
            const int index = audio.value(i, -1);
            streams.append({index, key.first, corked.value(index, false), watch.value(i, -1)});
        }
    }
    if (ok != nullptr) {
        *ok = true;
    }
    return streams;
}

// No answer gives -1, not 0, so a wait for zero streams is not satisfied by a server that failed
// to reply.
int recordStreams(qint64 pid, const QString &source) {
    bool ok = false;
    const QList<RecordStream> streams = listRecordStreams(pid, source, &ok);
    return ok ? streams.size() : -1;
}

// Text for failure messages: the server's sinks and playback streams as pactl lists them, then the
// recorder's streams on the sink's monitor with their state.
QString describeSink(const NullSink &sink, qint64 recorder) {
    QStringList lines;
    for (const QString &kind : {QStringLiteral("sinks"), QStringLiteral("sink-inputs")}) {
        const QString listed = pactl({QStringLiteral("list"), QStringLiteral("short"), kind});
        lines << kind + QStringLiteral(" of the server:\n") + listed;
    }
    QStringList streams;
    for (const RecordStream &stream : listRecordStreams(recorder, sink.monitor())) {
        streams << QStringLiteral("stream %1 (%2), watch %3")
                       .arg(stream.index)
                       .arg(stream.corked ? QStringLiteral("resting")
                                          : QStringLiteral("delivering"))
                       .arg(stream.watch);
    }
    lines << QStringLiteral("record streams of process %1 on %2: %3")
                 .arg(recorder)
                 .arg(sink.monitor(),
                      streams.isEmpty() ? QStringLiteral("none") : streams.join(", "));
    return lines.join('\n');
}

// Returns an entry with index -1 when the state was not reached in time, so callers check the
// index before using the rest.
RecordStream waitForRest(const QString &source, bool resting) {
    const qint64 self = QCoreApplication::applicationPid();
    RecordStream found{-1, -1, false, -1};
    TestSupport::waitUntil(
        [&] {
            const QList<RecordStream> streams = listRecordStreams(self, source);
            // While a capturer makes its streams the list may show one half of the pair. Asking
            // for both indexes keeps such a moment from passing as the settled state.
            if (streams.size() == 1 && streams.first().index >= 0 && streams.first().watch >= 0 &&
                streams.first().corked == resting) {
                found = streams.first();
            }
            return found.index >= 0;
        },
        kWaitMs);
    return found;
}

bool waitForOwnStreams(const QString &source, int count) {
    const qint64 self = QCoreApplication::applicationPid();
    return TestSupport::waitUntil([&] { return recordStreams(self, source) == count; }, kWaitMs);
}

// The process id keeps test programs that share a server from clashing over a tag: "loss" in
// process 4242 becomes glimora_test_loss_4242.
QString NullSink::nameOf(const QString &tag) {
    return QStringLiteral("glimora_test_%1_%2").arg(tag).arg(QCoreApplication::applicationPid());
}

// pactl prints the index of the module it loaded, which is kept as the handle for unloading. After
// a failed load it stays empty and unload() does nothing. Rate, format and channels are those
// TonePlayer sends.
NullSink::NullSink(const QString &tag, const QString &description)
    : m_name(nameOf(tag))
    , m_description(description) {
    bool ok = false;
    const QString module =
        pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
               QStringLiteral("sink_name=") + m_name, QStringLiteral("rate=%1").arg(kToneRate),
               QStringLiteral("format=float32le"), QStringLiteral("channels=2"),
               QStringLiteral("sink_properties=device.description=") + description},
              &ok);
    if (ok) {
        m_module = module;
    }
}

NullSink::~NullSink() {
    unload();
}

bool NullSink::setVolumePercent(int percent) {
    bool ok = false;
    pactl({QStringLiteral("set-sink-volume"), m_name, QStringLiteral("%1%").arg(percent)}, &ok);
    return ok;
}

// Clearing the index makes a second call harmless, as when the destructor runs after an explicit
// unload.
void NullSink::unload() {
    if (!m_module.isEmpty()) {
        pactl({QStringLiteral("unload-module"), m_module});
        m_module.clear();
    }
}

void unloadAndForget(NullSink &sink) {
    if (!sink.isLoaded()) {
        return;
    }
    // The spy has to listen before the unload, or the announcement could come before anyone hears
    // it. Losses of other sinks may arrive too, hence the search by name.
    QueuedSignalSpy lost(AudioCapManager::instance(), &AudioCapManager::capturerLost);
    sink.unload();
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        return std::any_of(lost.begin(), lost.end(), [&](const QList<QVariant> &arguments) {
            return arguments.at(0).toString() == sink.name();
        });
    })) << "the capture manager did not let go of "
        << sink.name().toStdString();
    // Objects handed to deleteLater() are destroyed here, before the caller goes on, instead of
    // whenever the event loop next gets to them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// With present false it waits for the capturer to disappear instead.
bool waitForCapturer(AudioCapManager *manager, const QString &id, bool present) {
    return TestSupport::waitUntil([&] { return manager->allCapturers().contains(id) == present; });
}

// Null when the manager had no capturer for the sink in time. A hold that was got has to be paired
// with releaseCapturer(), which letGo() does.
QSharedPointer<AudioCapturer> holdCapturer(const NullSink &sink) {
    AudioCapManager *manager = AudioCapManager::instance();
    if (!waitForCapturer(manager, sink.name())) {
        return {};
    }
    return manager->acquireCapturer(sink.name());
}

// The caller's reference goes first, then the manager is told. The wait names no source, so it
// covers this process's streams on whatever source: it fails while another capturer still records.
bool letGo(QSharedPointer<AudioCapturer> &held, const QString &sinkName) {
    held.reset();
    AudioCapManager::instance()->releaseCapturer(sinkName);
    return waitForOwnStreams(QString(), 0);
}

// EXPECT rather than ASSERT, so the sink is unloaded even when a stream lingers.
void letGoAndUnload(QSharedPointer<AudioCapturer> &held, NullSink &sink) {
    EXPECT_TRUE(letGo(held, sink.name())) << "a record stream outlived the hold";
    unloadAndForget(sink);
}

// A negative count means no limit. Polling begins at once, but the timer fires just while the
// event loop runs, so the test must wait or spin for streams to be killed.
StreamKiller::StreamKiller(const QString &source, int count)
    : m_source(source)
    , m_count(count) {
    // Often enough that a stream dies long before it counts as one that lived.
    m_timer.setInterval(20);
    connect(&m_timer, &QTimer::timeout, this, &StreamKiller::poll);
    m_timer.start();
}

void StreamKiller::stop() {
    m_timer.stop();
}

void StreamKiller::poll() {
    const QList<RecordStream> streams =
        listRecordStreams(QCoreApplication::applicationPid(), m_source);
    for (const RecordStream &stream : streams) {
        // Checked before each kill and not once per poll: with a count of 3 and two already
        // killed, a listing of two new streams loses one.
        if (m_count >= 0 && m_killed.size() >= m_count) {
            stop();
            return;
        }
        // Index -1 is a watch without its audio stream, which is left alone. An index is noted
        // after the server accepted the kill, so a refused one is tried again at the next poll,
        // and one still listed afterwards is not counted twice.
        if (stream.index >= 0 && !m_killed.contains(stream.index) &&
            serverCommand({QStringLiteral("kill-source-output"), QString::number(stream.index)})) {
            m_killed.insert(stream.index);
        }
    }
}

TonePlayer::~TonePlayer() {
    stop();
}

// True means that the player started and the samples were queued, not that the tone is audible
// yet; tests wait for it with waitForTone().
bool TonePlayer::play(const QString &sink, double left, double right, int hz, int seconds) {
    stop();
    m_process.start(QStringLiteral("pacat"),
                    {QStringLiteral("--playback"), QStringLiteral("--device=") + sink,
                     QStringLiteral("--format=float32le"),
                     QStringLiteral("--rate=%1").arg(kToneRate), QStringLiteral("--channels=2"),
                     QStringLiteral("--raw")});
    if (!m_process.waitForStarted(kWaitMs)) {
        return false;
    }
    const int frames = kToneRate * seconds;
    // Two interleaved channels of 4-byte floats: at a rate of 48000, one second takes 48000 * 2 *
    // 4 = 384000 bytes.
    QByteArray data(frames * 2 * static_cast<int>(sizeof(float)), Qt::Uninitialized);
    auto *samples = reinterpret_cast<float *>(data.data());
    for (int n = 0; n < frames; ++n) {
        // left and right are peak amplitudes: 0.5 makes the channel swing between -0.5 and 0.5.
        const double s = std::sin(2.0 * M_PI * hz * n / kToneRate);
        samples[2 * n] = static_cast<float>(left * s);
        samples[2 * n + 1] = static_cast<float>(right * s);
    }
    // pacat takes it at the pace of playback; the pipe keeps the rest meanwhile.
    m_process.write(data);
    return true;
}

// Reading the error output empties it, so a second call no longer has the player's message.
QString TonePlayer::describe() {
    if (m_process.state() != QProcess::NotRunning) {
        return QStringLiteral("the tone's player runs, %1 bytes not yet handed to it")
            .arg(m_process.bytesToWrite());
    }
    return QStringLiteral("the tone's player has ended (status %1): %2")
        .arg(m_process.exitCode())
        .arg(QString::fromLocal8Bit(m_process.readAllStandardError()).trimmed());
}

// Waiting for the end lets play() start the same QProcess again.
void TonePlayer::stop() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(kWaitMs);
    }
}

// Queued connections bring the blocks over from the capturer's thread to the recorder's own, so
// its lists need no lock. A signal left out gets no listener from here, which the test of a late
// peak listener depends on.
CapturerRecorder::CapturerRecorder(AudioCapturer *capturer, bool spectra, bool peaks) {
    if (spectra) {
        connect(capturer, SIGNAL(spectrumsChanged(QVector<SoundChannel>)), this,
                SLOT(onSpectrums(QVector<SoundChannel>)), Qt::QueuedConnection);
    }
    if (peaks) {
        connect(capturer, SIGNAL(channelsPeakValuesChanged(QVector<QVector<QString>>)), this,
                SLOT(onPeaks(QVector<QVector<QString>>)), Qt::QueuedConnection);
    }
}

void CapturerRecorder::onSpectrums(QVector<SoundChannel> spectrums) {
    m_blocks.append(spectrums);
}

void CapturerRecorder::onPeaks(QVector<QVector<QString>> peaks) {
    m_lastPeaks = peaks;
    ++m_peakCount;
}

// Counts from now: with 5 blocks recorded and a count of 2, it waits for 7.
bool CapturerRecorder::waitForBlocks(int count, int timeoutMs) {
    const int target = m_blocks.size() + count;
    return TestSupport::waitUntil([&] { return m_blocks.size() >= target; }, timeoutMs);
}

// Returns the number of blocks up to and including the first loud one, or -1. If block 4 is the
// first, the result is 5: the block is block(5 - 1), and 5 passed as from goes on behind it. seen
// outlives the polls, so no block is looked at twice.
int CapturerRecorder::waitForTone(float level, int timeoutMs, int from) {
    int seen = from;
    int found = -1;
    TestSupport::waitUntil(
        [&] {
            for (; seen < m_blocks.size(); ++seen) {
                const QVector<SoundChannel> &b = m_blocks.at(seen);
                if (b.size() == 2 && largestMagnitude(b[0]) > level &&
                    largestMagnitude(b[1]) > level) {
                    found = seen + 1;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

// The first of equally loud bins wins; a channel without bins gives -1, which largestMagnitude()
// turns into 0.
int loudestBin(const SoundChannel &channel) {
    const auto &s = channel.spectrums;
    const auto it = std::max_element(s.begin(), s.end(), [](const Spectrum &a, const Spectrum &b) {
        return a.magnitude < b.magnitude;
    });
    return it == s.end() ? -1 : static_cast<int>(it - s.begin());
}

float largestMagnitude(const SoundChannel &channel) {
    const int bin = loudestBin(channel);
    return bin < 0 ? 0.0f : channel.spectrums.at(bin).magnitude;
}

// The pactl that asks is a client itself and is counted: kServerConnections - 3 held, a control
// connection and pactl make kServerConnections - 1.
int serverClients() {
    bool ok = false;
    const QString list =
        pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("clients")}, &ok);
    return ok ? list.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size() : -1;
}

// Keeps what follows the first colon; an address without one is taken whole, since indexOf() then
// gives -1.
HeldConnections::HeldConnections(const QString &address)
    : m_path(address.mid(address.indexOf(QLatin1Char(':')) + 1).toLocal8Bit()) {}

HeldConnections::~HeldConnections() {
    release();
}

// count is a total, not an increase: after holdUpTo(3), holdUpTo(4) opens one more. On failure the
// connections made so far stay held until release().
bool HeldConnections::holdUpTo(int count) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero, which the zeroed address supplies.
    if (static_cast<size_t>(m_path.size()) >= sizeof(address.sun_path)) {
        return false;
    }
    memcpy(address.sun_path, m_path.constData(), static_cast<size_t>(m_path.size()));
    while (static_cast<int>(m_fds.size()) < count) {
        // Close-on-exec keeps the sockets out of the child processes; an inherited copy would keep
        // a connection open past release().
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            return false;
        }
        // Stored before connecting, so release() closes it even when the connect fails.
        m_fds.push_back(fd);
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
            return false;
        }
    }
    return true;
}

void HeldConnections::release() {
    for (const int fd : m_fds) {
        ::close(fd);
    }
    m_fds.clear();
}

PulseServerProcess::PulseServerProcess() {
    QDir(m_root.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(m_root.path() + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

PulseServerProcess::~PulseServerProcess() {
    kill();
}

QProcessEnvironment PulseServerProcess::clientEnvironment() const {
    QProcessEnvironment env = TestSupport::privateHomeEnvironment(m_root.path());
    env.insert(QStringLiteral("PULSE_SERVER"), address());
    return env;
}

// Known before the server runs, so a test can point PULSE_SERVER at it first and start the server
// later.
QString PulseServerProcess::address() const {
    return QStringLiteral("unix:") + m_root.path() + QStringLiteral("/runtime/pulse/native");
}

// Also serves as a restart, at the same address. True means that a client got an answer, not just
// that the process runs.
bool PulseServerProcess::start(int timeoutMs) {
    kill();
    // A killed server leaves its socket file behind; the new one starts without it.
    QFile::remove(m_root.path() + QStringLiteral("/runtime/pulse/native"));
    QProcessEnvironment env = TestSupport::privateHomeEnvironment(m_root.path());
    env.remove(QStringLiteral("PULSE_SERVER"));
    // The desktop's server holds the session bus name; this one stays off the bus.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + m_root.path() + QStringLiteral("/no-bus"));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With -n no default script is read, so the server has just the two modules named here. Not
    // daemonizing keeps it the direct child that kill() ends and whose pid the tests signal.
    m_process.start(
        QStringLiteral("pulseaudio"),
        {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
         QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disallow-exit"),
         QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-target=stderr"),
         QStringLiteral("--log-level=error"), QStringLiteral("-L"),
         QStringLiteral("module-native-protocol-unix auth-anonymous=1"), QStringLiteral("-L"),
         QStringLiteral("module-null-sink sink_name=restart_sink rate=48000 "
                        "format=float32le sink_properties=device.description=Restart")});
    if (!m_process.waitForStarted(timeoutMs)) {
        return false;
    }
    // Ready once pactl gets an answer.
    return TestSupport::waitUntil(
        [&] {
            if (m_process.state() != QProcess::Running) {
                return false;
            }
            // The probe gets the address in its own environment, so it asks this server even when
            // the test has not set PULSE_SERVER yet.
            QProcess probe;
            probe.setProcessEnvironment(clientEnvironment());
            probe.start(QStringLiteral("pactl"), {QStringLiteral("info")});
            return probe.waitForFinished(TestSupport::kWaitMs) && probe.exitCode() == 0;
        },
        timeoutMs);
}

// A hard kill gives the server no chance to take leave of its clients, which is the loss the tests
// want.
void PulseServerProcess::kill() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(kWaitMs);
    }
}

} // namespace AudioTest
