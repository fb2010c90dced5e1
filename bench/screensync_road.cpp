// The whole screen-sync road measured from outside, with the real program on the test desktop:
// a window painted over the whole screen, a 60-LED strip on a pseudo-terminal that reads at the
// wire's pace, and the processor time of the program (per thread too), the X server and the
// sound server read from /proc. For each capture mode: the latency from a screen change to the
// first frame on the wire that shows it, then 60 s of a screen changing every 100 ms and 60 s of
// a still screen (processor time, frames per second on the wire, resident memory, the program's
// record streams on the sound server). A first phase paints without the program, so the X
// server's own painting can be told apart; then the program runs in the tray with a colour
// effect (the idle figure, with its resident memory 30 s after the start) and with a music
// effect (nothing playing, a player streaming silence, music playing), so the cost of the
// program apart from screen sync and the cost of sound capture can be told apart too; last
// the latency from a tone's start to the first frame on the wire that it lights, after a short
// and after a long silence, the start taken both when the tone is handed to the player and
// when the sound server plays it.
//
//   screensync_road <X server pid> <sound server pid> [seconds per phase] [latency samples]
//
// scripts/bench-screensync-road starts the test desktop and runs it. With --follow it compares
// instead the X test desktop with a headless GNOME desktop on Wayland on a screen changing 30
// times a second (see followMain); scripts/bench-wayland-road runs that:
//
//   screensync_road --follow <X server pid> [seconds changing] [seconds still] [paints timed]
#include "FakeSerialDevice.h"
#include "GnomeDesktop.h"
#include "MutterScreenCast.h"
#include "PacedCapturer.h"
#include "PipeWireStreamLoop.h"
#include "ShareDialog.h"
#include "TestSupport.h"
#include "X11Painter.h"

#include <QColor>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <pipewire/pipewire.h>
#include <pulse/pulseaudio.h>
#include <spa/param/video/format-utils.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kLeds = 60;
constexpr int kSettleMs = 5000;
const QByteArray kSerial = QByteArray::fromHex("0AD0");
// The strip's controller as its settings name it.
const char *const kControllerId = "GM5100:0AD0";

// Fully saturated colours: the default saturation step leaves them as they are.
const QRgb kColours[] = {qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(0, 0, 255),
                         qRgb(255, 255, 0), qRgb(0, 255, 255), qRgb(255, 0, 255)};

// One thread's name and its time on a processor so far.
struct ThreadRun {
    QString name;
    qint64 ns = -1;
};
using RunTimes = QMap<QString, ThreadRun>; // by thread id

// The time each thread of the process has spent on a processor, from the scheduler's own count
// in nanoseconds: the clock ticks of /proc/PID/stat alias with periodic wake-ups in a virtual
// machine (one configuration read 0.66 % and 1.93 % on two runs).
RunTimes runTimes(qint64 pid) {
    RunTimes threads;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks.filePath(tid) + QStringLiteral("/schedstat"));
        QFile comm(tasks.filePath(tid) + QStringLiteral("/comm"));
        if (!schedstat.open(QIODevice::ReadOnly) || !comm.open(QIODevice::ReadOnly)) {
            continue;
        }
        bool ok = false;
        const qint64 ns = schedstat.readAll().split(' ').value(0).toLongLong(&ok);
        if (ok) {
            threads.insert(tid, {QString::fromUtf8(comm.readAll().trimmed()), ns});
        }
    }
    return threads;
}

// Processor seconds per thread name between two readings, threads of one name added up. A
// thread that began in between counts from its start; one that ended in between is missing
// with what it spent before it ended (the scheduler keeps no count of ended threads by name).
QMap<QString, double> secondsPerName(const RunTimes &before, const RunTimes &after) {
    QMap<QString, double> seconds;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const ThreadRun earlier = before.value(it.key());
        // A thread id used again by a new thread counts as new.
        const bool same = earlier.ns >= 0 && earlier.name == it->name && earlier.ns <= it->ns;
        seconds[it->name] += double(it->ns - (same ? earlier.ns : 0)) / 1e9;
    }
    return seconds;
}

double secondsInAll(const RunTimes &before, const RunTimes &after) {
    double sum = 0;
    for (double seconds : secondsPerName(before, after)) {
        sum += seconds;
    }
    return sum;
}

// A field of /proc/PID/smaps_rollup in MiB.
double rollupMiB(qint64 pid, const QByteArray &field) {
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        if (line.startsWith(field + ':')) {
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    return -1;
}

// The record streams the process has open on the sound server; -1 when pactl cannot tell.
int recordStreams(qint64 pid) {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"),
                {QStringLiteral("-f"), QStringLiteral("json"), QStringLiteral("list"),
                 QStringLiteral("source-outputs")});
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0) {
        return -1;
    }
    int count = 0;
    for (const QJsonValue &output :
         QJsonDocument::fromJson(pactl.readAllStandardOutput()).array()) {
        if (output[QStringLiteral("properties")][QStringLiteral("application.process.id")]
                .toString() == QString::number(pid)) {
            ++count;
        }
    }
    return count;
}

double rssMiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    return -1;
}

bool frameShows(const QByteArray &frame, QRgb colour) {
    if (frame.size() != 6 + 3 * kLeds) {
        return false;
    }
    for (int i = 6; i < frame.size(); i += 3) {
        if (uint8_t(frame[i]) != qRed(colour) || uint8_t(frame[i + 1]) != qGreen(colour) ||
            uint8_t(frame[i + 2]) != qBlue(colour)) {
            return false;
        }
    }
    return true;
}

// A player on the sound server's default sink (the one a music effect listens to by default):
// pacat reads 48 kHz stereo float from a pipe, which a thread of its own keeps full with
// silence, a tone or a made-up piece of music. The pipe holds a page (about 10 ms of sound) and
// pacat asks for 20 ms of latency, so a sound is played soon after it was handed over.
class SoundPlayer {
public:
    enum class Sound { Silence, Tone, Music };
    static constexpr int kRate = 48000;
    static constexpr int kBlockFrames = kRate / 100; // 10 ms
    static constexpr double kToneHz = 1500.0;

    ~SoundPlayer() { stop(); }

    bool start() {
        // A player that dies must not take the bench with it.
        std::signal(SIGPIPE, SIG_IGN);
        int fds[2];
        if (pipe(fds) != 0) {
            return false;
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[0], STDIN_FILENO);
            ::close(fds[0]);
            ::close(fds[1]);
            execlp("pacat", "pacat", "--playback", "--raw", "--format=float32le", "--rate=48000",
                   "--channels=2", "--latency-msec=20", "--client-name=screensync_road",
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        ::close(fds[0]);
        // The smallest pipe: a fuller one would hold the sound back for up to 170 ms.
        fcntl(fds[1], F_SETPIPE_SZ, 4096);
        if (m_pid < 0) {
            ::close(fds[1]);
            return false;
        }
        m_fd = fds[1];
        m_thread = std::thread([this] { run(); });
        return true;
    }

    void stop() {
        if (m_pid <= 0) {
            return;
        }
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
        ::kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    // Switches the sound; returns when, on FakeSerialDevice's clock, the new sound's first
    // samples were handed to the player, or -1 when the player stopped.
    int64_t play(Sound sound) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sound = sound;
            m_changed = true;
            m_soundStartMs = -1;
        }
        const int64_t deadline = FakeSerialDevice::nowMs() + 5000;
        while (FakeSerialDevice::nowMs() < deadline) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_soundStartMs >= 0) {
                    return m_soundStartMs;
                }
            }
            QThread::usleep(500);
        }
        return -1;
    }

private:
    void run() {
        std::vector<float> block(2 * kBlockFrames);
        uint32_t noise = 1;
        Sound playing = Sound::Silence;
        // The writes block while the pipe is full: the player's pace is the sink's.
        for (int64_t written = 0; !m_stop; written += kBlockFrames) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_changed) {
                    playing = m_sound;
                    m_changed = false;
                    m_soundStartMs = FakeSerialDevice::nowMs();
                }
            }
            for (int i = 0; i < kBlockFrames; ++i) {
                const int64_t n = written + i;
                const double t = double(n) / kRate;
                double v = 0;
                if (playing == Sound::Tone) {
                    v = 0.5 * std::sin(2 * M_PI * kToneHz * t);
                } else if (playing == Sound::Music) {
                    // Two beats a second, each a decaying note of its own pitch over soft
                    // noise, so that the spectrum and the levels keep moving.
                    static const double kNotes[] = {110, 220, 440, 880, 1500, 3000, 6000};
                    const int64_t beat = n / (kRate / 2);
                    const double inBeat = double(n % (kRate / 2)) / kRate;
                    const double note = kNotes[beat % 7];
                    noise = noise * 1664525u + 1013904223u;
                    v = 0.6 * std::exp(-8 * inBeat) * std::sin(2 * M_PI * note * t) +
                        0.05 * (double(noise >> 8) / double(1 << 24) - 0.5);
                }
                block[2 * i] = float(v);
                block[2 * i + 1] = float(v);
            }
            if (!writeAll(block.data(), block.size() * sizeof(float))) {
                m_stop = true;
                return;
            }
        }
    }

    bool writeAll(const void *data, size_t bytes) {
        const auto *p = static_cast<const char *>(data);
        while (bytes > 0) {
            const ssize_t n = ::write(m_fd, p, bytes);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            p += n;
            bytes -= size_t(n);
        }
        return true;
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    Sound m_sound = Sound::Silence;
    bool m_changed = false;
    int64_t m_soundStartMs = -1;
};

// The default sink's monitor heard by a record stream of the bench's own, so that a tone is
// timed from when the sound server plays it: the program cannot hear it any sooner, while the
// moment it was handed to the player adds the pipe's and the player's buffering. It exists only
// while the tone latencies are measured, never beside a processor-time phase.
class MonitorEar {
public:
    ~MonitorEar() { close(); }

    bool open() {
        m_loop = pa_threaded_mainloop_new();
        if (m_loop == nullptr || pa_threaded_mainloop_start(m_loop) < 0) {
            return false;
        }
        pa_threaded_mainloop_lock(m_loop);
        const bool ready = connect();
        pa_threaded_mainloop_unlock(m_loop);
        return ready;
    }

    // From now on the first block loud enough counts.
    void arm() {
        m_heardAtMs = -1;
        m_armed = true;
    }

    // When, on FakeSerialDevice's clock, the first loud block since arm() arrived; -1 if none
    // came within the time.
    int64_t heardAt(int timeoutMs) const {
        const int64_t deadline = FakeSerialDevice::nowMs() + timeoutMs;
        while (FakeSerialDevice::nowMs() < deadline) {
            if (m_heardAtMs >= 0) {
                return m_heardAtMs;
            }
            QThread::usleep(500);
        }
        return m_heardAtMs;
    }

private:
    // Blocks of about 5 ms: a block's arrival is at most that late after its first sample.
    static constexpr int kFragmentMs = 5;
    static constexpr float kLoud = 0.1f;

    // With the loop's lock held.
    bool connect() {
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "screensync_road ear");
        if (m_context == nullptr) {
            return false;
        }
        pa_context_set_state_callback(m_context, &MonitorEar::onContextState, this);
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return false;
        }
        while (pa_context_get_state(m_context) != PA_CONTEXT_READY) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context))) {
                return false;
            }
            pa_threaded_mainloop_wait(m_loop);
        }
        // Mono floats at the monitor's own rate: the server mixes the channels down but
        // resamples nothing, which would hold the sound back.
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 1};
        m_stream = pa_stream_new(m_context, "tone ear", &spec, nullptr);
        if (m_stream == nullptr) {
            return false;
        }
        pa_stream_set_state_callback(m_stream, &MonitorEar::onStreamState, this);
        pa_stream_set_read_callback(m_stream, &MonitorEar::onRead, this);
        pa_buffer_attr attr;
        attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
        attr.fragsize = uint32_t(pa_usec_to_bytes(kFragmentMs * PA_USEC_PER_MSEC, &spec));
        // Asking for the latency lets the monitor hand over blocks as small as asked (the sink
        // renders in smaller steps while the stream lasts); without it a tone is heard a few
        // milliseconds later, and the times from the player came out alike either way.
        const auto flags =
            pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_FIX_RATE | PA_STREAM_DONT_MOVE);
        if (pa_stream_connect_record(m_stream, "@DEFAULT_MONITOR@", &attr, flags) < 0) {
            return false;
        }
        while (pa_stream_get_state(m_stream) != PA_STREAM_READY) {
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream))) {
                return false;
            }
            pa_threaded_mainloop_wait(m_loop);
        }
        return true;
    }

    void close() {
        if (m_loop == nullptr) {
            return;
        }
        pa_threaded_mainloop_lock(m_loop);
        if (m_stream != nullptr) {
            pa_stream_set_read_callback(m_stream, nullptr, nullptr);
            pa_stream_set_state_callback(m_stream, nullptr, nullptr);
            if (pa_stream_get_state(m_stream) == PA_STREAM_READY) {
                pa_stream_disconnect(m_stream);
            }
            pa_stream_unref(m_stream);
            m_stream = nullptr;
        }
        if (m_context != nullptr) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
    }

    static void onContextState(pa_context *, void *self) {
        pa_threaded_mainloop_signal(static_cast<MonitorEar *>(self)->m_loop, 0);
    }

    static void onStreamState(pa_stream *, void *self) {
        pa_threaded_mainloop_signal(static_cast<MonitorEar *>(self)->m_loop, 0);
    }

    static void onRead(pa_stream *stream, size_t, void *userdata) {
        auto *self = static_cast<MonitorEar *>(userdata);
        const int64_t now = FakeSerialDevice::nowMs();
        const void *data = nullptr;
        size_t bytes = 0;
        while (pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
            // No data with a size is a hole in the stream: nothing was heard there.
            if (data != nullptr && self->m_armed) {
                const auto *samples = static_cast<const float *>(data);
                float peak = 0;
                for (size_t i = 0; i < bytes / sizeof(float); ++i) {
                    peak = std::max(peak, std::fabs(samples[i]));
                }
                if (peak > kLoud) {
                    self->m_armed = false;
                    self->m_heardAtMs = now;
                }
            }
            pa_stream_drop(stream);
        }
    }

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    std::atomic<bool> m_armed{false};
    std::atomic<int64_t> m_heardAtMs{-1};
};

bool anyLit(const QByteArray &frame) {
    for (int i = 6; i < frame.size(); ++i) {
        if (frame[i] != 0) {
            return true;
        }
    }
    return false;
}

// Tone-to-strip latencies of one pause, in milliseconds: from the tone's first samples handed
// to the player, and from its first block heard on the sink's monitor.
struct ToneLatencies {
    std::vector<double> fromHandover;
    std::vector<double> fromMonitor;
};

struct Load {
    double programPercent = 0;
    double serverPercent = 0;
    double soundPercent = 0;
    double fps = 0;
    double rss = 0;
    double anonymous = 0;
    double rssAt30s = -1; // resident memory 30 s after the program started, if seen
    int streams = -1;
    QMap<QString, double> threadPercent;
};

class Road {
public:
    Road(qint64 serverPid, qint64 soundPid, int seconds)
        : m_serverPid(serverPid)
        , m_soundPid(soundPid)
        , m_seconds(seconds) {}

    bool setUp() {
        if (!m_home.isValid() || !m_device.open(m_home.path() + "/strip") || !m_painter.open()) {
            return false;
        }
        m_window = m_painter.fill(m_painter.rootRect(), kColours[0]);
        m_colour = kColours[0];
        return m_window != 0;
    }

    // The screen changing every 100 ms or standing still, for the phase's length.
    Load measure(bool changing, qint64 programPid) {
        const RunTimes program0 = programPid > 0 ? runTimes(programPid) : RunTimes();
        const RunTimes server0 = runTimes(m_serverPid);
        const RunTimes sound0 = runTimes(m_soundPid);
        const int frames0 = m_device.frameCount();
        Load load;
        QElapsedTimer clock;
        clock.start();
        int step = 0;
        while (clock.elapsed() < m_seconds * 1000) {
            if (changing) {
                paint(kColours[++step % 6]);
            }
            QThread::msleep(100);
            if (programPid > 0 && load.rssAt30s < 0 && m_started.isValid() &&
                m_started.elapsed() >= 30000) {
                load.rssAt30s = rssMiB(programPid);
            }
        }
        const double seconds = clock.elapsed() / 1000.0;
        if (programPid > 0) {
            const QMap<QString, double> threads = secondsPerName(program0, runTimes(programPid));
            for (auto it = threads.cbegin(); it != threads.cend(); ++it) {
                load.threadPercent[it.key()] = 100.0 * it.value() / seconds;
                load.programPercent += 100.0 * it.value() / seconds;
            }
            load.rss = rssMiB(programPid);
            load.anonymous = rollupMiB(programPid, "Anonymous");
            load.streams = recordStreams(programPid);
        }
        load.serverPercent = 100.0 * secondsInAll(server0, runTimes(m_serverPid)) / seconds;
        load.soundPercent = 100.0 * secondsInAll(sound0, runTimes(m_soundPid)) / seconds;
        load.fps = (m_device.frameCount() - frames0) / seconds;
        return load;
    }

    // The strip bound to an effect; a screen-sync effect must show the screen's colour first.
    bool startProgram(int captureMode, const QString &effect) {
        const QString config = m_home.path() + "/config/Glimora";
        QFile global(config + "/global.json");
        if (!TestSupport::writeStripSettings(config, kControllerId, kLeds, effect, {30, 30}) ||
            !global.open(QIODevice::WriteOnly)) {
            return false;
        }
        global.write(QJsonDocument(QJsonObject{{"screenCaptureMode", captureMode}}).toJson());
        global.close();
        if (effect.contains(QStringLiteral("dynamicMusic"))) {
            // One fragment over the whole strip and the whole audible band: any sound lights it
            // from its first LED, silence leaves it dark.
            QDir().mkpath(config + "/effects");
            QFile music(config + "/effects/" + QString(effect).replace('.', '_') + ".json");
            if (!music.open(QIODevice::WriteOnly)) {
                return false;
            }
            const QJsonObject fragment{{"beginIndex", 0},    {"endIndex", kLeds},
                                       {"dbEnhance", 0.0},   {"mulEnhance", 1.0},
                                       {"minFrequency", 20}, {"maxFrequency", 20000},
                                       {"soundChannel", 0},  {"dir", 0}};
            music.write(QJsonDocument(QJsonObject{{kControllerId,
                                                   QJsonObject{{"strength", 1.0},
                                                               {"fragments",
                                                                QJsonObject{{"all", fragment}}}}}})
                            .toJson());
        }

        QProcessEnvironment env = TestSupport::privateHomeEnvironment(m_home.path());
        env.insert("GLIMORA_SERIAL_PORTS", m_device.portName());
        m_program.setProcessEnvironment(env);
        m_program.setStandardErrorFile(m_home.path() + "/program.log");
        // In the tray: the window stays hidden, as while a game or a film runs.
        m_program.start(TestSupport::binDir() + "/Glimora", {"--auto_startup"});
        if (!m_program.waitForStarted(10000)) {
            return false;
        }
        m_started.start();
        const bool lit =
            effect.contains(QStringLiteral("screenSync"))
                ? waitForColour(m_colour, FakeSerialDevice::nowMs(), 20000) >= 0
                : TestSupport::waitUntil([&] { return m_device.frameCount() > 0; }, 20000);
        // The program goes on starting after its first frame (with a music effect about a
        // quarter of a second of the main thread, the tray and the bus): no phase's figure.
        if (lit) {
            QThread::msleep(kSettleMs);
        }
        return lit;
    }

    void stopProgram() {
        ::kill(pid_t(m_program.processId()), SIGTERM);
        if (!m_program.waitForFinished(30000)) {
            m_program.kill();
            m_program.waitForFinished(5000);
        }
    }

    qint64 programPid() const { return m_program.processId(); }

    // Milliseconds from the change to the last byte of the first frame that shows it.
    std::vector<double> latencies(int samples) {
        std::vector<double> result;
        for (int i = 0; i < samples; ++i) {
            // An uneven pause, so the changes fall on every phase of the capture tick.
            QThread::msleep(80 + (i * 37) % 90);
            const QRgb next =
                kColours[(i + 1) % 6] == m_colour ? kColours[(i + 2) % 6] : kColours[(i + 1) % 6];
            const int64_t changedAt = FakeSerialDevice::nowMs();
            paint(next);
            const int64_t shownAt = waitForColour(next, changedAt, 5000);
            if (shownAt >= 0) {
                result.push_back(double(shownAt - changedAt));
            }
        }
        return result;
    }

    // Milliseconds from a tone's start to the last byte of the first frame that lights the
    // strip, after each pause and from each of the two starts. Before a tone the strip goes dark
    // in silence and the silence goes on for the pause; the pauses take turns, so that whatever
    // drifts during the run falls on all of them alike.
    std::vector<ToneLatencies> toneLatencies(SoundPlayer &player, MonitorEar &ear,
                                             const std::vector<int> &pausesMs, int samples) {
        std::vector<ToneLatencies> result(pausesMs.size());
        for (int i = 0; i < samples; ++i) {
            for (size_t pause = 0; pause < pausesMs.size(); ++pause) {
                player.play(SoundPlayer::Sound::Silence);
                if (waitForFrame(false, FakeSerialDevice::nowMs(), 10000) < 0) {
                    continue;
                }
                QThread::msleep(pausesMs[pause] + (i * 37) % 300);
                ear.arm();
                const int64_t handedAt = player.play(SoundPlayer::Sound::Tone);
                if (handedAt < 0) {
                    return result;
                }
                const int64_t shownAt = waitForFrame(true, handedAt, 5000);
                const int64_t heardAt = ear.heardAt(1000);
                if (shownAt >= 0) {
                    result[pause].fromHandover.push_back(double(shownAt - handedAt));
                    if (heardAt >= 0) {
                        result[pause].fromMonitor.push_back(double(shownAt - heardAt));
                    }
                }
            }
        }
        player.play(SoundPlayer::Sound::Silence);
        return result;
    }

private:
    // The arrival of the first frame at or after `since` that lights the strip (or leaves it
    // dark), -1 if none came.
    int64_t waitForFrame(bool lit, int64_t since, int timeoutMs) {
        return waitForFrameThat(
            [lit](const QByteArray &bytes) {
                return bytes.size() == 6 + 3 * kLeds && anyLit(bytes) == lit;
            },
            since, timeoutMs);
    }

    void paint(QRgb colour) {
        m_painter.recolor(m_window, colour);
        m_colour = colour;
    }

    // The arrival of the first frame at or after `since` that shows the colour, -1 if none came.
    int64_t waitForColour(QRgb colour, int64_t since, int timeoutMs) {
        return waitForFrameThat(
            [colour](const QByteArray &bytes) { return frameShows(bytes, colour); }, since,
            timeoutMs);
    }

    // The arrival of the first frame at or after `since` whose bytes pass the test, -1 if none
    // came within the time.
    int64_t waitForFrameThat(const std::function<bool(const QByteArray &)> &test, int64_t since,
                             int timeoutMs) {
        const int64_t deadline = FakeSerialDevice::nowMs() + timeoutMs;
        int seen = 0;
        while (FakeSerialDevice::nowMs() < deadline) {
            const QList<FakeSerialDevice::Frame> frames = m_device.frames();
            for (int i = seen; i < frames.size(); ++i) {
                if (frames[i].atMs >= since && test(frames[i].bytes)) {
                    return frames[i].atMs;
                }
            }
            seen = std::max(0, int(frames.size()) - 1);
            QThread::msleep(1);
        }
        return -1;
    }

    qint64 m_serverPid;
    qint64 m_soundPid;
    int m_seconds;
    QElapsedTimer m_started;
    QTemporaryDir m_home;
    FakeSerialDevice m_device{FakeSerialDevice::Script::Right, "GM5100", kSerial};
    X11Painter m_painter;
    xcb_window_t m_window = 0;
    QRgb m_colour = 0;
    QProcess m_program;
};

double median(std::vector<double> values) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The busiest first, as "name percent" cells; "-" when none reaches 0.005 %.
QString percentCells(const QMap<QString, double> &percent) {
    QList<QPair<double, QString>> busiest;
    for (auto it = percent.cbegin(); it != percent.cend(); ++it) {
        busiest.append({it.value(), it.key()});
    }
    std::sort(busiest.begin(), busiest.end(),
              [](const QPair<double, QString> &a, const QPair<double, QString> &b) {
                  return a.first > b.first;
              });
    QStringList cells;
    for (const auto &entry : busiest) {
        if (entry.first >= 0.005) {
            cells << QStringLiteral("%1 %2").arg(entry.second).arg(entry.first, 0, 'f', 2);
        }
    }
    return cells.isEmpty() ? QStringLiteral("-") : cells.join(QStringLiteral(", "));
}

// One row of the main table and one of the per-thread table.
void report(const char *phase, const Load &load, QStringList &threadRows) {
    std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %.1f | %.1f | %.1f | %d |\n", phase,
                load.programPercent, load.serverPercent, load.programPercent + load.serverPercent,
                load.soundPercent, load.fps, load.rss, load.anonymous, load.streams);
    std::fflush(stdout);
    threadRows << QStringLiteral("| %1 | %2 |")
                      .arg(QString::fromUtf8(phase), percentCells(load.threadPercent));
}

// ---------------------------------------------------------------------------------------------
// Thirty changes a second, followed on two desktops: the X test desktop (Xvfb, capture mode 0,
// an X11 window repainted) and a headless GNOME desktop on Wayland (the screen shared through
// the desktop portal and PipeWire, a native Wayland window repainted). On each: 30 changes a
// second for a while (the changes that reach the strip, the frames it gets, the processor time
// of the program and of the desktop's own processes), a still screen (the keep-alive only) and
// the time from a paint to the first frame on the wire that shows it.

// Twelve hues, each fully saturated at full value (one channel at 255, one at 0), so the
// default saturation step leaves them as they are; neighbours on the wheel follow each other,
// and a change that did not reach the strip shows as a jump of more than one step.
const QRgb kWheel[] = {qRgb(255, 0, 0), qRgb(255, 128, 0), qRgb(255, 255, 0), qRgb(128, 255, 0),
                       qRgb(0, 255, 0), qRgb(0, 255, 128), qRgb(0, 255, 255), qRgb(0, 128, 255),
                       qRgb(0, 0, 255), qRgb(128, 0, 255), qRgb(255, 0, 255), qRgb(255, 0, 128)};
constexpr int kWheelSize = int(sizeof(kWheel) / sizeof(kWheel[0]));
constexpr int kChangesPerSecond = 30;
// The largest frame rate the program asks of a desktop's screen-cast stream.
constexpr int kProgramFramesPerSecond = 1000 / PacedCapturer::kFrameIntervalMs;
// A channel may come back one step off after the desktop's colour handling.
constexpr int kChannelSlack = 2;
// How long the last change of a run may take to reach the strip.
constexpr int kTailMs = 2000;
// Until the desktop's share dialog shows, and until the shared screen reaches the strip.
constexpr int kDialogWaitMs = 60000;
constexpr int kFirstColourWaitMs = 30000;
// How long a colour may take to reach the strip before the next is painted, while the program
// starts.
constexpr int kRepaintMs = 3000;
const char *const kShared = "[ScreenCastPortal]: the screen is shared";

// The processes a signal must not leave behind: the program and the painting window.
std::atomic<pid_t> gProgramPid{0};
std::atomic<pid_t> gWindowPid{0};

void endChildrenAndExit(int signal) {
    for (const std::atomic<pid_t> *pid : {&gProgramPid, &gWindowPid}) {
        if (pid->load() > 0) {
            ::kill(pid->load(), SIGTERM);
        }
    }
    _exit(128 + signal);
}

// The wheel's index of a colour, -1 when it is none of the wheel's.
int wheelIndexOf(QRgb colour) {
    for (int k = 0; k < kWheelSize; ++k) {
        if (std::abs(qRed(colour) - qRed(kWheel[k])) <= kChannelSlack &&
            std::abs(qGreen(colour) - qGreen(kWheel[k])) <= kChannelSlack &&
            std::abs(qBlue(colour) - qBlue(kWheel[k])) <= kChannelSlack) {
            return k;
        }
    }
    return -1;
}

// The wheel's index of a frame in which every LED shows the same colour of the wheel; -1 for
// one colour off the wheel, -2 for LEDs of different colours (a picture torn between two
// paints, or a dialog over the screen).
int wheelIndex(const QByteArray &frame) {
    if (frame.size() != 6 + 3 * kLeds) {
        return -1;
    }
    for (int i = 9; i < frame.size(); ++i) {
        if (frame[i] != frame[i - 3]) {
            return -2;
        }
    }
    return wheelIndexOf(qRgb(uint8_t(frame[6]), uint8_t(frame[7]), uint8_t(frame[8])));
}

// Processor time so far from /proc/PID/stat (user + system), in seconds: the clock-tick count
// beside the scheduler's nanoseconds of runTimes().
double tickSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray text = stat.readAll();
    // The name may hold spaces and parentheses: the fields start after the last ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime, the 14th and 15th fields: the 12th and 13th after the name and state.
    return (fields.value(11).toDouble() + fields.value(12).toDouble()) /
           double(sysconf(_SC_CLK_TCK));
}

// The times the process's threads were switched off a processor to wait so far: each wait
// ended by a wake-up counts once. Independent of how fast the machine happens to be, unlike
// processor time.
qint64 switchesOff(qint64 pid) {
    qint64 sum = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(tid) + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:")) {
                sum += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
            }
        }
    }
    return sum;
}

double percentile(std::vector<double> values, double share) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::ceil(share * double(values.size())));
    return values[std::min(values.size(), std::max<size_t>(rank, 1)) - 1];
}

// Processor time of a set of processes, per name, between two readings.
struct CpuReading {
    QMap<qint64, RunTimes> threads;
    QMap<qint64, double> ticks;
};

CpuReading readCpu(const QMap<qint64, QString> &processes) {
    CpuReading reading;
    for (auto it = processes.cbegin(); it != processes.cend(); ++it) {
        reading.threads.insert(it.key(), runTimes(it.key()));
        reading.ticks.insert(it.key(), tickSeconds(it.key()));
    }
    return reading;
}

// Percent of one core per process name (processes of one name added up).
QMap<QString, double> percentPerName(const QMap<qint64, QString> &processes,
                                     const CpuReading &before, const CpuReading &after,
                                     double seconds) {
    QMap<QString, double> percent;
    for (auto it = processes.cbegin(); it != processes.cend(); ++it) {
        percent[it.value()] +=
            100.0 * secondsInAll(before.threads.value(it.key()), after.threads.value(it.key())) /
            seconds;
    }
    return percent;
}

// What one phase on one desktop came to.
struct Phase {
    double seconds = 0;
    int paints = 0;
    int frames = 0;
    int changes = 0;      // changes of the whole strip's colour to the next one painted or later
    int lost = 0;         // paints skipped by those changes
    int torn = 0;         // frames with LEDs of different colours
    int foreign = 0;      // frames of one colour off the wheel
    int perSecondMin = 0; // changes in the slowest and the fastest whole second
    int perSecondMax = 0;
    bool endedOnLast = false;       // the strip ended on the last colour painted
    double longestGapMs = 0;        // between two frames
    double programPercent = 0;      // scheduler's count
    double programTicksPercent = 0; // user + system of /proc/PID/stat
    double programWakeUps = 0;      // a second, all threads
    QMap<QString, double> programThreads;
    QMap<QString, double> desktop; // per process name
};

// A desktop the bench paints on: the whole screen in one colour.
class Canvas {
public:
    virtual ~Canvas() = default;
    virtual const char *name() const = 0;
    virtual bool open() = 0;
    virtual void paint(QRgb colour) = 0;
    // The program's environment on this desktop, with its private home.
    virtual QProcessEnvironment programEnvironment(const QString &home) const = 0;
    // Called once the program runs, until the strip shows the screen: whatever the desktop
    // asks the user first. False when it could not be done.
    virtual bool admit(const std::function<bool()> &stripShowsScreen) {
        return TestSupport::waitUntil(stripShowsScreen, kFirstColourWaitMs);
    }
    // The desktop's own processes that take part in showing and sharing the screen, by name.
    virtual QMap<qint64, QString> desktopProcesses() const = 0;
    // Before the program starts: what the desktop itself delivers of the same changes, phase by
    // phase, where it can tell.
    virtual QList<QPair<QString, Phase>> alone(int seconds) {
        Q_UNUSED(seconds)
        return {};
    }

    // The wheel's colour on the screen.
    int index() const { return m_index; }
    void paintNext() {
        m_index = (m_index + 1) % kWheelSize;
        paint(kWheel[m_index]);
    }

private:
    int m_index = 0;
};

// The next colour of the wheel the given times a second for the time given (0: a still
// screen); returns the paints.
int paintFor(Canvas &canvas, int seconds, int changesPerSecond) {
    QElapsedTimer clock;
    clock.start();
    if (changesPerSecond <= 0) {
        QThread::msleep(ulong(seconds) * 1000);
        return 0;
    }
    const int total = seconds * changesPerSecond;
    for (int i = 1; i <= total; ++i) {
        // Each paint on its own time: a late one does not shift the ones after it.
        const qint64 wait = qint64(i - 1) * 1000 / changesPerSecond - clock.elapsed();
        if (wait > 0) {
            QThread::msleep(ulong(wait));
        }
        canvas.paintNext();
    }
    // The last paint is given its period too.
    const qint64 end = qint64(total) * 1000 / changesPerSecond;
    if (end > clock.elapsed()) {
        QThread::msleep(ulong(end - clock.elapsed()));
    }
    return total;
}

// A picture seen on the strip or on a stream: when, and its wheel index (see wheelIndex).
struct Seen {
    int64_t atMs;
    int index;
};

// How the colour moved along the wheel in what was seen from the phase's start on, from the
// colour before the first paint; only what came until the phase's end counts as frames.
void countAlong(Phase &phase, const std::vector<Seen> &seen, int64_t startMs, int64_t endMs,
                int firstIndex, int lastIndex) {
    int shown = firstIndex;
    int64_t previousAt = -1;
    std::vector<int> perSecond(size_t(std::max<int64_t>(1, (endMs - startMs) / 1000)), 0);
    for (const Seen &picture : seen) {
        if (picture.atMs < startMs) {
            continue;
        }
        if (picture.atMs <= endMs) {
            ++phase.frames;
            if (previousAt >= 0) {
                phase.longestGapMs =
                    std::max(phase.longestGapMs, double(picture.atMs - previousAt));
            }
            previousAt = picture.atMs;
        }
        if (picture.index == -2) {
            ++phase.torn;
            continue;
        }
        if (picture.index == -1) {
            ++phase.foreign;
            continue;
        }
        if (picture.index == shown) {
            continue;
        }
        ++phase.changes;
        phase.lost += (picture.index - shown + kWheelSize) % kWheelSize - 1;
        shown = picture.index;
        const size_t second = size_t((picture.atMs - startMs) / 1000);
        if (second < perSecond.size()) {
            ++perSecond[second];
        }
    }
    phase.endedOnLast = shown == lastIndex;
    phase.perSecondMin = *std::min_element(perSecond.begin(), perSecond.end());
    phase.perSecondMax = *std::max_element(perSecond.begin(), perSecond.end());
}

// The X test desktop's Xvfb and an override-redirect window over the whole screen.
class XCanvas : public Canvas {
public:
    explicit XCanvas(qint64 serverPid)
        : m_serverPid(serverPid) {}
    const char *name() const override { return "Xvfb, capture mode 0, X11 window"; }
    bool open() override {
        if (!m_painter.open()) {
            return false;
        }
        m_window = m_painter.fill(m_painter.rootRect(), kWheel[0]);
        return m_window != 0;
    }
    void paint(QRgb colour) override { m_painter.recolor(m_window, colour); }
    QProcessEnvironment programEnvironment(const QString &home) const override {
        return TestSupport::privateHomeEnvironment(home);
    }
    QMap<qint64, QString> desktopProcesses() const override {
        return {{m_serverPid, QStringLiteral("Xvfb")}};
    }

private:
    qint64 m_serverPid;
    X11Painter m_painter;
    xcb_window_t m_window = 0;
};

// A screen-cast stream of the bench's own from mutter, without the program, portal or pacing:
// every picture mutter sends, with its time and the colour at the screen's centre. It asks the
// same formats and memory as the program and a maximum frame rate of its choosing, so that
// what the desktop delivers can be told apart from what the program makes of it.
class DesktopStream {
public:
    struct Picture {
        int64_t atMs;
        QRgb centre;
    };

    explicit DesktopStream(GnomeDesktop &desktop)
        : m_desktop(desktop)
        , m_bus(QDBusConnection::connectToBus(
              desktop.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")),
              QStringLiteral("screensync-road-stream-%1").arg(quintptr(this), 0, 16)))
        , m_cast(m_bus) {}
    ~DesktopStream() {
        close();
        QDBusConnection::disconnectFromBus(m_bus.name());
    }

    bool open(int maxFramesPerSecond) {
        if (!m_cast.record(QVariantMap(), QStringLiteral("RecordMonitor"),
                           {QString(), QVariantMap{{QStringLiteral("cursor-mode"), 0u}}}) ||
            !m_cast.start()) {
            std::fprintf(stderr, "mutter's screen cast: %s\n", qPrintable(m_cast.error()));
            return false;
        }
        return connectStream(m_cast.node(), maxFramesPerSecond);
    }

    void close() {
        m_stream.close();
        m_cast.stop();
    }

    std::vector<Picture> pictures() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pictures;
    }

private:
    bool connectStream(quint32 node, int maxFramesPerSecond) {
        m_events.version = PW_VERSION_STREAM_EVENTS;
        m_events.param_changed = &DesktopStream::onParam;
        m_events.process = &DesktopStream::onProcess;
        if (!m_stream.open(m_desktop.connectPipeWire(), "screensync_road view",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr),
                           &m_events, this)) {
            return false;
        }

        uint8_t bytes[1024];
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, bytes, sizeof(bytes));
        const QSize screen = m_desktop.screenSize();
        const spa_rectangle size{uint32_t(screen.width()), uint32_t(screen.height())};
        const spa_rectangle least{1, 1};
        const spa_rectangle most{8192, 8192};
        const spa_fraction anyRate{0, 1};
        const spa_fraction topRate{1000, 1};
        const spa_fraction maxRate{uint32_t(maxFramesPerSecond), 1};
        const spa_fraction minRate{1, 1};
        const auto *format = static_cast<const spa_pod *>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                                   SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx,
                                   SPA_VIDEO_FORMAT_RGBA),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &least, &most),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&anyRate, &anyRate, &topRate),
            SPA_FORMAT_VIDEO_maxFramerate,
            SPA_POD_CHOICE_RANGE_Fraction(&maxRate, &minRate, &maxRate)));
        const spa_pod *params[] = {format};
        const int connected = pw_stream_connect(
            m_stream.stream(), PW_DIRECTION_INPUT, node,
            pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
        m_stream.unlock();
        return connected >= 0;
    }

    static void onParam(void *data, uint32_t id, const spa_pod *param) {
        auto *self = static_cast<DesktopStream *>(data);
        spa_video_info_raw info{};
        uint32_t mediaType = 0;
        uint32_t mediaSubtype = 0;
        if (id != SPA_PARAM_Format || param == nullptr ||
            spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
            spa_format_video_raw_parse(param, &info) < 0) {
            return;
        }
        self->m_format = info.format;
        self->m_width = int(info.size.width);
        self->m_height = int(info.size.height);
        uint8_t bytes[1024];
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, bytes, sizeof(bytes));
        const int stride = self->m_width * 4;
        const auto *buffers = static_cast<const spa_pod *>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * self->m_height), SPA_PARAM_BUFFERS_stride,
            SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
        const spa_pod *params[] = {buffers};
        pw_stream_update_params(self->m_stream.stream(), params, 1);
    }

    static void onProcess(void *data) {
        auto *self = static_cast<DesktopStream *>(data);
        const int64_t now = FakeSerialDevice::nowMs();
        while (pw_buffer *buffer = pw_stream_dequeue_buffer(self->m_stream.stream())) {
            const spa_data &d = buffer->buffer->datas[0];
            if (d.data != nullptr && d.chunk != nullptr && d.chunk->size > 0 && self->m_width > 0) {
                const int stride = d.chunk->stride > 0 ? d.chunk->stride : self->m_width * 4;
                const std::size_t at = d.chunk->offset +
                                       std::size_t(stride) * (self->m_height / 2) +
                                       std::size_t(self->m_width / 2) * 4;
                if (at + 4 <= d.maxsize) {
                    const auto *p = static_cast<const uchar *>(d.data) + at;
                    const bool bgr = self->m_format == SPA_VIDEO_FORMAT_BGRx ||
                                     self->m_format == SPA_VIDEO_FORMAT_BGRA;
                    const QRgb centre = bgr ? qRgb(p[2], p[1], p[0]) : qRgb(p[0], p[1], p[2]);
                    std::lock_guard<std::mutex> lock(self->m_mutex);
                    self->m_pictures.push_back({now, centre});
                }
            }
            pw_stream_queue_buffer(self->m_stream.stream(), buffer);
        }
    }

    GnomeDesktop &m_desktop;
    QDBusConnection m_bus;
    MutterScreenCast m_cast;
    PipeWireStreamLoop m_stream;
    pw_stream_events m_events{};
    int m_format = 0;
    int m_width = 0;
    int m_height = 0;
    mutable std::mutex m_mutex;
    std::vector<Picture> m_pictures;
};

// A headless GNOME desktop of the bench's own and a native Wayland window over its whole
// screen, repainted by a line on its input. The bench watches the screen through mutter's
// remote desktop to answer the share dialog as a user would; that view stays connected to the
// screen for the whole run (a second stream of mutter's, which the program's figures do not
// include).
class GnomeCanvas : public Canvas {
public:
    // soundServer: whether the program has the X test desktop's sound server; a user's desktop
    // may have none at all.
    explicit GnomeCanvas(bool soundServer)
        : m_soundServer(soundServer) {}
    ~GnomeCanvas() override {
        if (m_window.state() != QProcess::NotRunning) {
            // The window ends when its input does.
            m_window.closeWriteChannel();
            if (!m_window.waitForFinished(10000)) {
                m_window.kill();
                m_window.waitForFinished(5000);
            }
        }
        gWindowPid = 0;
    }
    const char *name() const override {
        return m_soundServer ? "GNOME on Wayland, native Wayland window"
                             : "GNOME on Wayland, native Wayland window, no sound server";
    }
    bool open() override {
        if (!m_desktop.start() || !m_desktop.openRemoteDesktop()) {
            std::fprintf(stderr, "the GNOME desktop did not come up: %s\n",
                         qPrintable(m_desktop.errors()));
            return false;
        }
        QProcessEnvironment env = m_desktop.environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        m_window.setProcessEnvironment(env);
        m_window.setProcessChannelMode(QProcess::ForwardedChannels);
        m_window.start(TestSupport::binDir() + QStringLiteral("/../tests/colour_window"),
                       {colourName(kWheel[0])});
        if (!m_window.waitForStarted(10000)) {
            std::fprintf(stderr, "the colour window did not start\n");
            return false;
        }
        gWindowPid = pid_t(m_window.processId());
        const bool shown = TestSupport::waitUntil([&] {
            const QImage screen = m_desktop.screen();
            return !screen.isNull() && screen.pixel(screen.width() / 2, 10) == kWheel[0] &&
                   screen.pixel(10, screen.height() - 10) == kWheel[0];
        });
        if (!shown) {
            std::fprintf(stderr, "the colour window is not over the whole GNOME screen\n");
        }
        return shown;
    }
    void paint(QRgb colour) override {
        m_window.write((colourName(colour) + QLatin1Char('\n')).toLatin1());
        m_window.waitForBytesWritten(1000);
    }
    QProcessEnvironment programEnvironment(const QString &home) const override {
        QProcessEnvironment env = TestSupport::privateHomeEnvironment(home);
        const QProcessEnvironment desktop = m_desktop.environment();
        for (const char *name :
             {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS",
              "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE"}) {
            env.insert(QString::fromLatin1(name), desktop.value(QString::fromLatin1(name)));
        }
        // The X test desktop's sound server stands in for the desktop's own, which this headless
        // GNOME lacks. Without any the program keeps looking for one, and that cost is measured
        // apart: a still screen must stay cheap on a desktop without sound too.
        if (!m_soundServer) {
            env.remove(QStringLiteral("PULSE_SERVER"));
        }
        return env;
    }
    // The first start shows the desktop's share dialog: its monitor row is picked until it
    // shows picked, then Share is pressed. A start after that is granted without a dialog.
    bool admit(const std::function<bool()> &stripShowsScreen) override {
        QRect box;
        QRect dialog;
        const bool seen = TestSupport::waitUntil(
            [&] {
                if (stripShowsScreen()) {
                    return true;
                }
                const QRect now = ShareDialog::find(m_desktop.screen());
                // Up and still: it fades in.
                if (now.isValid() && now == box) {
                    dialog = now;
                    return true;
                }
                box = now;
                TestSupport::spin(300);
                return false;
            },
            kDialogWaitMs);
        if (!seen) {
            std::fprintf(stderr, "neither the share dialog nor the screen on the strip came\n");
            return false;
        }
        if (dialog.isValid() && !m_dialog.share(dialog)) {
            std::fprintf(stderr, "the share dialog could not be answered\n");
            return false;
        }
        // The stream's first picture may still hold the dialog fading out, and a still screen
        // sends no other: the next colour is painted until the strip shows the screen.
        QElapsedTimer sincePaint;
        sincePaint.start();
        return TestSupport::waitUntil(
            [&] {
                if (stripShowsScreen()) {
                    return true;
                }
                if (sincePaint.elapsed() > kRepaintMs) {
                    paintNext();
                    sincePaint.restart();
                }
                return false;
            },
            kFirstColourWaitMs);
    }
    // The desktop's processes are those with its runtime folder, the painting window's too.
    QMap<qint64, QString> desktopProcesses() const override {
        QMap<qint64, QString> found;
        const QByteArray runtime =
            "XDG_RUNTIME_DIR=" + m_desktop.value(QStringLiteral("XDG_RUNTIME_DIR")).toLocal8Bit();
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            if (!number) {
                continue;
            }
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
            if (environ.open(QIODevice::ReadOnly) && comm.open(QIODevice::ReadOnly) &&
                environ.readAll().split('\0').contains(runtime)) {
                found.insert(pid, QString::fromUtf8(comm.readAll().trimmed()));
            }
        }
        return found;
    }
    // mutter's own stream at the program's largest frame rate and at twice that, each alone.
    QList<QPair<QString, Phase>> alone(int seconds) override {
        QList<QPair<QString, Phase>> phases;
        for (int rate : {kProgramFramesPerSecond, 2 * kProgramFramesPerSecond}) {
            DesktopStream stream(m_desktop);
            if (!stream.open(rate) ||
                !TestSupport::waitUntil([&] { return !stream.pictures().empty(); })) {
                std::fprintf(stderr, "mutter's stream at %d pictures a second gave nothing\n",
                             rate);
                continue;
            }
            TestSupport::spin(1000);
            const QMap<qint64, QString> desktop = desktopProcesses();
            const CpuReading desktop0 = readCpu(desktop);
            const int firstIndex = index();
            const int64_t startMs = FakeSerialDevice::nowMs();
            QElapsedTimer clock;
            clock.start();
            Phase phase;
            phase.paints = paintFor(*this, seconds, kChangesPerSecond);
            phase.seconds = clock.elapsed() / 1000.0;
            phase.desktop = percentPerName(desktop, desktop0, readCpu(desktop), phase.seconds);
            const int64_t endMs = FakeSerialDevice::nowMs();
            TestSupport::waitUntil(
                [&] {
                    const std::vector<DesktopStream::Picture> pictures = stream.pictures();
                    return wheelIndexOf(pictures.back().centre) == index();
                },
                kTailMs);
            std::vector<Seen> seen;
            for (const DesktopStream::Picture &picture : stream.pictures()) {
                seen.push_back({picture.atMs, wheelIndexOf(picture.centre)});
            }
            countAlong(phase, seen, startMs, endMs, firstIndex, index());
            phase.programPercent = phase.programTicksPercent = phase.programWakeUps = -1;
            phases.append({QStringLiteral("mutter's stream alone, at most %1 pictures a second, "
                                          "no program")
                               .arg(rate),
                           phase});
        }
        return phases;
    }

private:
    static QString colourName(QRgb colour) { return QColor(colour).name(); }

    bool m_soundServer;
    GnomeDesktop m_desktop;
    ShareDialog m_dialog{m_desktop, QStringLiteral("screensync-road")};
    QProcess m_window;
};

class Follow {
public:
    explicit Follow(Canvas &canvas)
        : m_canvas(canvas) {}
    ~Follow() { stopProgram(); }

    bool setUp() { return m_home.isValid() && m_device.open(m_home.path() + "/strip"); }

    bool startProgram() {
        const QString config = m_home.path() + "/config/Glimora";
        QFile global(config + "/global.json");
        if (!TestSupport::writeStripSettings(config, kControllerId, kLeds,
                                             QStringLiteral("com.glimora.screenSync.fullScreen"),
                                             {30, 30}) ||
            !global.open(QIODevice::WriteOnly)) {
            return false;
        }
        // Capture mode 0 on X11; a Wayland session captures through PipeWire in any mode.
        global.write(QJsonDocument(QJsonObject{{"screenCaptureMode", 0}}).toJson());
        global.close();

        QProcessEnvironment env = m_canvas.programEnvironment(m_home.path());
        env.insert("GLIMORA_SERIAL_PORTS", m_device.portName());
        m_program.setProcessEnvironment(env);
        m_program.setStandardErrorFile(m_home.path() + "/program.log");
        m_program.start(TestSupport::binDir() + "/Glimora", {"--auto_startup"});
        if (!m_program.waitForStarted(10000)) {
            return false;
        }
        gProgramPid = pid_t(m_program.processId());
        const bool shown = m_canvas.admit([&] {
            const QList<FakeSerialDevice::Frame> frames = m_device.frames();
            return !frames.isEmpty() && wheelIndex(frames.last().bytes) == m_canvas.index();
        });
        if (!shown) {
            const QList<FakeSerialDevice::Frame> frames = m_device.frames();
            QStringList leds;
            for (int led : {0, kLeds / 2, kLeds - 1}) {
                const QByteArray last = frames.isEmpty() ? QByteArray() : frames.last().bytes;
                const int at = 6 + 3 * led;
                if (at + 2 < last.size()) {
                    leds << QStringLiteral("LED %1 %2,%3,%4")
                                .arg(led)
                                .arg(uint8_t(last[at]))
                                .arg(uint8_t(last[at + 1]))
                                .arg(uint8_t(last[at + 2]));
                }
            }
            const QRgb wanted = kWheel[m_canvas.index()];
            std::fprintf(stderr,
                         "%s: the screen (%d,%d,%d) did not reach the strip; %d frames, the last: "
                         "%s; the program's log:\n%s\n",
                         m_canvas.name(), qRed(wanted), qGreen(wanted), qBlue(wanted),
                         int(frames.size()), qPrintable(leds.join(QStringLiteral(", "))),
                         logged().constData());
            return false;
        }
        // The program goes on starting after its first frame: no phase's figure.
        QThread::msleep(kSettleMs);
        if (logged().contains(kShared)) {
            std::fprintf(stderr, "%s: the program logged \"%s\"\n", m_canvas.name(), kShared);
        }
        return true;
    }

    void stopProgram() {
        if (m_program.state() == QProcess::NotRunning) {
            return;
        }
        ::kill(pid_t(m_program.processId()), SIGTERM);
        if (!m_program.waitForFinished(30000)) {
            m_program.kill();
            m_program.waitForFinished(5000);
        }
        gProgramPid = 0;
    }

    QByteArray logged() const {
        QByteArray text;
        const QString folder = m_home.path() + "/config/Glimora/logs";
        for (const QString &name : QDir(folder).entryList({"*.log"}, QDir::Files)) {
            QFile log(folder + "/" + name);
            if (log.open(QIODevice::ReadOnly)) {
                text += log.readAll();
            }
        }
        return text;
    }

    // The next colour of the wheel 30 times a second for the time given (changesPerSecond 0:
    // a still screen), then until the last one reached the strip or kTailMs passed.
    Phase run(int seconds, int changesPerSecond) {
        const QMap<qint64, QString> program{{m_program.processId(), QStringLiteral("program")}};
        const QMap<qint64, QString> desktop = m_canvas.desktopProcesses();
        const CpuReading program0 = readCpu(program);
        const CpuReading desktop0 = readCpu(desktop);
        const qint64 switches0 = switchesOff(m_program.processId());
        const int firstIndex = m_canvas.index();
        const int64_t startMs = FakeSerialDevice::nowMs();
        QElapsedTimer clock;
        clock.start();
        Phase phase;
        phase.paints = paintFor(m_canvas, seconds, changesPerSecond);
        phase.seconds = clock.elapsed() / 1000.0;
        const CpuReading program1 = readCpu(program);
        const CpuReading desktop1 = readCpu(desktop);
        phase.programWakeUps = (switchesOff(m_program.processId()) - switches0) / phase.seconds;
        const int64_t endMs = FakeSerialDevice::nowMs();

        const qint64 pid = m_program.processId();
        phase.programThreads = {};
        const QMap<QString, double> threads =
            secondsPerName(program0.threads.value(pid), program1.threads.value(pid));
        for (auto it = threads.cbegin(); it != threads.cend(); ++it) {
            phase.programThreads[it.key()] = 100.0 * it.value() / phase.seconds;
            phase.programPercent += 100.0 * it.value() / phase.seconds;
        }
        phase.programTicksPercent =
            100.0 * (program1.ticks.value(pid) - program0.ticks.value(pid)) / phase.seconds;
        phase.desktop = percentPerName(desktop, desktop0, desktop1, phase.seconds);

        // The last colour's way to the strip, outside the processor-time window.
        if (changesPerSecond > 0) {
            TestSupport::waitUntil(
                [&] {
                    const QList<FakeSerialDevice::Frame> frames = m_device.frames();
                    return !frames.isEmpty() && frames.last().atMs >= endMs &&
                           wheelIndex(frames.last().bytes) == m_canvas.index();
                },
                kTailMs);
        }
        std::vector<Seen> seen;
        for (const FakeSerialDevice::Frame &frame : m_device.frames()) {
            seen.push_back({frame.atMs, wheelIndex(frame.bytes)});
        }
        countAlong(phase, seen, startMs, endMs, firstIndex, m_canvas.index());
        return phase;
    }

    // Milliseconds from a paint to the last byte of the first frame that shows it.
    std::vector<double> latencies(int samples) {
        std::vector<double> result;
        for (int i = 0; i < samples; ++i) {
            // An uneven pause, so the paints fall on every phase of the frame period and of the
            // keep-alive.
            QThread::msleep(80 + (i * 37) % 170);
            const int64_t paintedAt = FakeSerialDevice::nowMs();
            m_canvas.paintNext();
            const int index = m_canvas.index();
            const int64_t deadline = paintedAt + 5000;
            int seen = 0;
            while (FakeSerialDevice::nowMs() < deadline) {
                const QList<FakeSerialDevice::Frame> frames = m_device.frames();
                auto shown = std::find_if(
                    frames.begin() + seen, frames.end(), [&](const FakeSerialDevice::Frame &frame) {
                        return frame.atMs >= paintedAt && wheelIndex(frame.bytes) == index;
                    });
                if (shown != frames.end()) {
                    result.push_back(double(shown->atMs - paintedAt));
                    break;
                }
                seen = std::max(0, int(frames.size()) - 1);
                QThread::msleep(1);
            }
        }
        return result;
    }

private:
    Canvas &m_canvas;
    QTemporaryDir m_home;
    FakeSerialDevice m_device{FakeSerialDevice::Script::Right, "GM5100", kSerial};
    QProcess m_program;
};

double sumOf(const QMap<QString, double> &percent) {
    double sum = 0;
    for (double value : percent) {
        sum += value;
    }
    return sum;
}

// The whole comparison on one desktop: rows for the tables, printed once both ran.
struct DesktopRows {
    QString figures;
    QString threads;
    QString desktop;
    QString latency;
};

bool followOn(Canvas &canvas, int changingSeconds, int stillSeconds, int samples,
              QList<DesktopRows> &rows) {
    if (!canvas.open()) {
        std::fprintf(stderr, "%s: the desktop or its window did not come up\n", canvas.name());
        return false;
    }
    const QList<QPair<QString, Phase>> alone = canvas.alone(changingSeconds);
    Follow follow(canvas);
    if (!follow.setUp() || !follow.startProgram()) {
        return false;
    }
    std::fprintf(stderr, "%s: the program shows the screen; measuring\n", canvas.name());
    const std::vector<double> lat = follow.latencies(samples);
    const Phase changing = follow.run(changingSeconds, kChangesPerSecond);
    const Phase still = follow.run(stillSeconds, 0);
    follow.stopProgram();

    const auto figures = [&](const QString &what, const Phase &phase) {
        return QStringLiteral("| %1 | %2 | %3 s | %4 | %5 (%6/s) | %7 | %8-%9 | %10 | %11 | %12 | "
                              "%13 | %14 | %15 | %16 | %17 |")
            .arg(QString::fromUtf8(canvas.name()), what)
            .arg(phase.seconds, 0, 'f', 1)
            .arg(phase.paints)
            .arg(phase.changes)
            .arg(phase.changes / phase.seconds, 0, 'f', 1)
            .arg(phase.lost)
            .arg(phase.perSecondMin)
            .arg(phase.perSecondMax)
            .arg(phase.frames)
            .arg(phase.frames / phase.seconds, 0, 'f', 2)
            .arg(phase.longestGapMs, 0, 'f', 0)
            .arg(phase.torn + phase.foreign)
            .arg(phase.programPercent < 0 ? QStringLiteral("-")
                                          : QString::number(phase.programPercent, 'f', 2))
            .arg(phase.programTicksPercent < 0 ? QStringLiteral("-")
                                               : QString::number(phase.programTicksPercent, 'f', 2))
            .arg(phase.programWakeUps < 0 ? QStringLiteral("-")
                                          : QString::number(phase.programWakeUps, 'f', 1))
            .arg(sumOf(phase.desktop), 0, 'f', 2);
    };
    DesktopRows out;
    for (const auto &phase : alone) {
        out.figures += figures(phase.first, phase.second) +
                       (phase.second.endedOnLast
                            ? QString()
                            : QStringLiteral(" (the stream did not end on the last colour)")) +
                       QLatin1Char('\n');
        out.desktop += QStringLiteral("| %1 | %2 | %3 |\n")
                           .arg(QString::fromUtf8(canvas.name()), phase.first,
                                percentCells(phase.second.desktop));
    }
    out.figures += figures(QStringLiteral("30 changes a second"), changing) + QLatin1Char('\n') +
                   figures(QStringLiteral("still screen"), still);
    out.threads = QStringLiteral("| %1 | 30 changes a second | %2 |\n| %1 | still screen | %3 |")
                      .arg(QString::fromUtf8(canvas.name()), percentCells(changing.programThreads),
                           percentCells(still.programThreads));
    out.desktop += QStringLiteral("| %1 | 30 changes a second | %2 |\n| %1 | still screen | %3 |")
                       .arg(QString::fromUtf8(canvas.name()), percentCells(changing.desktop),
                            percentCells(still.desktop));
    out.latency =
        QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 |")
            .arg(QString::fromUtf8(canvas.name()))
            .arg(lat.size())
            .arg(median(lat), 0, 'f', 1)
            .arg(percentile(lat, 0.9), 0, 'f', 1)
            .arg(lat.empty() ? -1.0 : *std::max_element(lat.begin(), lat.end()), 0, 'f', 1)
            .arg(lat.empty() ? -1.0 : *std::min_element(lat.begin(), lat.end()), 0, 'f', 1);
    if (!changing.endedOnLast) {
        out.figures += QStringLiteral(" (the strip did not end on the last colour painted)");
    }
    rows << out;
    return true;
}

// The X test desktop first, then a GNOME desktop of the bench's own, once with the X test
// desktop's sound server and once without any: on each the same paints, and on GNOME first what
// mutter itself delivers of them.
int followMain(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s --follow <X server pid> [seconds changing] [seconds still] "
                     "[paints timed]\n",
                     argv[0]);
        return 2;
    }
    const qint64 serverPid = QByteArray(argv[2]).toLongLong();
    const int changingSeconds = argc > 3 ? QByteArray(argv[3]).toInt() : 20;
    const int stillSeconds = argc > 4 ? QByteArray(argv[4]).toInt() : 60;
    const int samples = argc > 5 ? QByteArray(argv[5]).toInt() : 50;
    // A painting window whose reader went away must not end the bench before it cleans up.
    std::signal(SIGPIPE, SIG_IGN);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(signal, endChildrenAndExit);
    }

    QList<DesktopRows> rows;
    {
        XCanvas x(serverPid);
        if (!followOn(x, changingSeconds, stillSeconds, samples, rows)) {
            return 1;
        }
    }
    for (const bool soundServer : {true, false}) {
        GnomeCanvas gnome(soundServer);
        if (!followOn(gnome, changingSeconds, stillSeconds, samples, rows)) {
            return 1;
        }
    }
    const double wireMs = (6 + 3 * kLeds) * 10.0 / 115.2;
    std::printf("A window over the whole screen repainted %d times a second in the next colour "
                "of a wheel of %d for %d s, then left still for %d s; a 60-LED strip in "
                "full-screen sync on a 115200 line (one frame takes %.1f ms on the wire). "
                "Changes: frames whose whole strip moved on to a later colour of the wheel; "
                "lost: paints those changes skipped; frames: on the wire, or for mutter's stream "
                "alone the pictures it sent (the bench's own stream, read at once, no program "
                "running). Processor time in %% of one core: the "
                "scheduler's count and user + system of /proc/PID/stat; wake-ups: the times the "
                "program's threads were switched off a processor to wait, a second.\n\n",
                kChangesPerSecond, kWheelSize, changingSeconds, stillSeconds, wireMs);
    std::printf(
        "| desktop | phase | time | paints | changes on the strip | lost | changes in a "
        "second (min-max) | frames | frames/s | longest gap ms | frames not of one "
        "wheel colour | program CPU %% | program user+sys %% | program wake-ups/s | desktop "
        "CPU %% |\n|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const DesktopRows &row : rows) {
        std::printf("%s\n", qPrintable(row.figures));
    }
    std::printf("\nThe program's threads (%% of one core, 0.005 and above):\n\n| desktop | phase "
                "| threads |\n|---|---|---|\n");
    for (const DesktopRows &row : rows) {
        std::printf("%s\n", qPrintable(row.threads));
    }
    std::printf("\nThe desktop's processes (%% of one core; on GNOME the bench's own view of the "
                "screen is a second stream of mutter's):\n\n| desktop | phase | processes "
                "|\n|---|---|---|\n");
    for (const DesktopRows &row : rows) {
        std::printf("%s\n", qPrintable(row.desktop));
    }
    std::printf("\nFrom a paint (the X11 window's colour set and synced with the server; the "
                "Wayland window's new colour written to its input) to the last byte of the first "
                "frame on the wire that shows it:\n\n| desktop | paints | median ms | p90 ms | "
                "max ms | min ms |\n|---|---|---|---|---|---|\n");
    for (const DesktopRows &row : rows) {
        std::printf("%s\n", qPrintable(row.latency));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--follow") {
        return followMain(argc, argv);
    }
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s <X server pid> <sound server pid> [seconds per phase] [latency "
                     "samples]\n",
                     argv[0]);
        return 2;
    }
    const qint64 serverPid = QByteArray(argv[1]).toLongLong();
    const qint64 soundPid = QByteArray(argv[2]).toLongLong();
    const int seconds = argc > 3 ? QByteArray(argv[3]).toInt() : 60;
    const int samples = argc > 4 ? QByteArray(argv[4]).toInt() : 30;
    // One frame of 60 LEDs on a 115200 8N1 line.
    const double wireMs = (6 + 3 * kLeds) * 10.0 / 115.2;

    Road road(serverPid, soundPid, seconds);
    if (!road.setUp()) {
        std::fprintf(stderr, "cannot set up the display, the strip or the painter\n");
        return 1;
    }
    QStringList threadRows;
    std::printf("Processor time in %% of one core over %d s per phase.\n\n", seconds);
    std::printf("| phase | program CPU %% | X server CPU %% | program + X %% | sound server CPU "
                "%% | wire fps | program RSS MiB | anonymous MiB | record streams |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    const Load painting = road.measure(true, 0);
    report("painting only, no program", painting, threadRows);

    // The idle figure: in the tray with a colour effect, which captures nothing.
    if (!road.startProgram(0, QStringLiteral("com.glimora.singleColor.singleColor1"))) {
        std::fprintf(stderr, "the program did not light the strip\n");
        return 1;
    }
    const Load idle = road.measure(false, road.programPid());
    report("in the tray, colour effect, still screen", idle, threadRows);

    // The player alone, with nothing recording: what the sound server spends on the player's
    // stream, so that the music effect's own share shows beside it.
    SoundPlayer player;
    if (!player.start()) {
        std::fprintf(stderr, "cannot start the player (pacat)\n");
        return 1;
    }
    player.play(SoundPlayer::Sound::Silence);
    const Load playerAlone = road.measure(false, road.programPid());
    road.stopProgram();
    report("in the tray, colour effect, silence playing, still screen", playerAlone, threadRows);

    // A music effect listening to the default device: silence, then music, then tones for the
    // latency, then nothing playing.
    if (!road.startProgram(0, QStringLiteral("com.glimora.dynamicMusic.mode_1"))) {
        std::fprintf(stderr, "the program did not light the strip with a music effect\n");
        return 1;
    }
    const Load silence = road.measure(false, road.programPid());
    report("in the tray, music effect, silence playing, still screen", silence, threadRows);
    player.play(SoundPlayer::Sound::Music);
    const Load playing = road.measure(false, road.programPid());
    report("in the tray, music effect, music playing, still screen", playing, threadRows);
    // Short pauses as between songs, and one long enough for the program to have stopped
    // recording at the full rate in the silence (after about 2 s) and only to watch for sound:
    // the case met when music starts.
    const std::vector<int> pausesMs{200, 4000};
    std::vector<ToneLatencies> toneLat;
    {
        MonitorEar ear;
        if (!ear.open()) {
            std::fprintf(stderr, "cannot record the default sink's monitor; tones are timed from "
                                 "the player only\n");
        }
        toneLat = road.toneLatencies(player, ear, pausesMs, samples);
    }
    player.stop();
    const Load music = road.measure(false, road.programPid());
    report("in the tray, music effect, nothing playing, still screen", music, threadRows);
    road.stopProgram();

    QStringList latencyRows;
    for (int mode : {0, 1}) {
        if (!road.startProgram(mode, QStringLiteral("com.glimora.screenSync.leftHalfScreen"))) {
            std::fprintf(stderr, "capture mode %d: the program did not light the strip\n", mode);
            return 1;
        }
        const std::vector<double> lat = road.latencies(samples);
        const Load changing = road.measure(true, road.programPid());
        const Load still = road.measure(false, road.programPid());
        road.stopProgram();
        report(qPrintable(QStringLiteral("mode %1, screen changing every 100 ms").arg(mode)),
               changing, threadRows);
        report(qPrintable(QStringLiteral("mode %1, still screen").arg(mode)), still, threadRows);
        std::vector<double> sorted = lat;
        std::sort(sorted.begin(), sorted.end());
        latencyRows << QStringLiteral("| mode %1 | %2 | %3 | %4 | %5 | %6 |")
                           .arg(mode)
                           .arg(lat.size())
                           .arg(median(lat), 0, 'f', 1)
                           .arg(sorted.empty() ? -1.0 : sorted.front(), 0, 'f', 1)
                           .arg(sorted.empty() ? -1.0 : sorted.back(), 0, 'f', 1)
                           .arg(median(lat) - wireMs, 0, 'f', 1);
    }
    std::printf("\nResident memory 30 s after the start, in the tray with a colour effect: %.1f "
                "MiB\n",
                idle.rssAt30s);
    std::printf("\nThe program's processor time per thread (%% of one core, threads of one name "
                "added up, 0.005 and above):\n\n| phase | threads |\n|---|---|\n");
    for (const QString &row : threadRows) {
        std::printf("%s\n", qPrintable(row));
    }
    std::printf("\nLatency from a screen change to the last byte of the first frame showing it "
                "(one frame takes %.1f ms on the wire):\n\n",
                wireMs);
    std::printf("| capture mode | samples | median ms | min ms | max ms | median without the "
                "wire ms |\n|---|---|---|---|---|---|\n");
    for (const QString &row : latencyRows) {
        std::printf("%s\n", qPrintable(row));
    }
    std::printf("\nWhat the music effect itself costs with silence playing (beyond the colour "
                "effect with the same player): program %.2f %%, X server %.2f %%, sound server "
                "%.2f %%\n",
                silence.programPercent - playerAlone.programPercent,
                silence.serverPercent - playerAlone.serverPercent,
                silence.soundPercent - playerAlone.soundPercent);
    // No colour effect ran beside music, so music is set against silence with the same effect.
    std::printf("What music adds to the music effect beyond silence (same effect, same player): "
                "program %.2f %%, X server %.2f %%, sound server %.2f %%\n",
                playing.programPercent - silence.programPercent,
                playing.serverPercent - silence.serverPercent,
                playing.soundPercent - silence.soundPercent);
    std::printf("\nLatency from a tone's start to the last byte of the first frame that lights "
                "the strip (music mode 1, one fragment over the whole band), after a pause of "
                "silence with the strip dark. The tone starts either when its first samples are "
                "handed to the player (pacat, 20 ms of latency asked for; its pipe and buffer "
                "included) or when it is first heard on the default sink's monitor (a record "
                "stream of the bench's own in blocks of about 5 ms: when the sound server plays "
                "it, the earliest the program can hear it):\n\n");
    std::printf("| silence after the strip went dark | tone's start | samples | median ms | min ms "
                "| max ms "
                "| median without the wire ms |\n|---|---|---|---|---|---|---|\n");
    for (size_t pause = 0; pause < pausesMs.size(); ++pause) {
        const auto row = [&](const char *start, std::vector<double> lat) {
            std::sort(lat.begin(), lat.end());
            std::printf("| %.1f-%.1f s | %s | %d | %.1f | %.1f | %.1f | %.1f |\n",
                        pausesMs[pause] / 1000.0, (pausesMs[pause] + 299) / 1000.0, start,
                        int(lat.size()), median(lat), lat.empty() ? -1.0 : lat.front(),
                        lat.empty() ? -1.0 : lat.back(), median(lat) - wireMs);
        };
        row("handed to the player", toneLat[pause].fromHandover);
        row("heard on the monitor", toneLat[pause].fromMonitor);
    }
    return 0;
}
