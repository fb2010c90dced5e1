// The whole screen-sync road measured from outside, with the real program on the test desktop:
// a window painted over the whole screen, a 60-LED strip on a pseudo-terminal that reads at the
// wire's pace, and the program's and the X server's processor time read from /proc. For each
// capture mode: the latency from a screen change to the first frame on the wire that shows it,
// then 60 s of a screen changing every 100 ms and 60 s of a still screen (processor time, frames
// per second on the wire, resident memory). A first phase paints without the program, so the X
// server's own painting can be told apart, and a second runs the program with a colour effect,
// so the cost of the program apart from screen sync can be told apart too.
//
//   screensync_road <X server pid> [seconds per phase] [latency samples]
//
// scripts/bench-screensync-road starts the test desktop and runs it.
#include "FakeSerialDevice.h"
#include "TestSupport.h"
#include "X11Painter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kLeds = 60;
const QByteArray kSerial = QByteArray::fromHex("0AD0");

// Fully saturated colours: the default saturation step leaves them as they are.
const QRgb kColours[] = {qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(0, 0, 255),
                         qRgb(255, 255, 0), qRgb(0, 255, 255), qRgb(255, 0, 255)};

double cpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray text = stat.readAll();
    // Fields after the command name, which is in parentheses and may hold blanks.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks / double(sysconf(_SC_CLK_TCK));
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

struct Load {
    double programPercent = 0;
    double serverPercent = 0;
    double fps = 0;
    double rss = 0;
};

class Road {
public:
    Road(qint64 serverPid, int seconds)
        : m_serverPid(serverPid)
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
        const double program0 = programPid > 0 ? cpuSeconds(programPid) : 0;
        const double server0 = cpuSeconds(m_serverPid);
        const int frames0 = m_device.frameCount();
        QElapsedTimer clock;
        clock.start();
        int step = 0;
        while (clock.elapsed() < m_seconds * 1000) {
            if (changing) {
                paint(kColours[++step % 6]);
            }
            QThread::msleep(100);
        }
        const double seconds = clock.elapsed() / 1000.0;
        Load load;
        if (programPid > 0) {
            load.programPercent = 100.0 * (cpuSeconds(programPid) - program0) / seconds;
            load.rss = rssMiB(programPid);
        }
        load.serverPercent = 100.0 * (cpuSeconds(m_serverPid) - server0) / seconds;
        load.fps = (m_device.frameCount() - frames0) / seconds;
        return load;
    }

    // The strip bound to an effect; a screen-sync effect must show the screen's colour first.
    bool startProgram(int captureMode, const QString &effect) {
        const QString config = m_home.path() + "/config/Glimora";
        QDir().mkpath(config + "/controllers");
        QFile controller(config + "/controllers/GM5100_0AD0.json");
        QFile global(config + "/global.json");
        if (!controller.open(QIODevice::WriteOnly) || !global.open(QIODevice::WriteOnly)) {
            return false;
        }
        controller.write(
            QJsonDocument(QJsonObject{{"nbLeds", kLeds},
                                      {"lines", QJsonArray{30, 30}},
                                      {"brightness", 1.0},
                                      {"workMode", effect.left(effect.lastIndexOf('.'))},
                                      {"subMode", effect}})
                .toJson());
        global.write(QJsonDocument(QJsonObject{{"screenCaptureMode", captureMode}}).toJson());
        controller.close();
        global.close();

        QProcessEnvironment env = TestSupport::privateHomeEnvironment(m_home.path());
        env.insert("GLIMORA_SERIAL_PORTS", m_device.portName());
        m_program.setProcessEnvironment(env);
        m_program.setStandardErrorFile(m_home.path() + "/program.log");
        // In the tray: the window stays hidden, as while a game or a film runs.
        m_program.start(TestSupport::binDir() + "/Glimora", {"--auto_startup"});
        if (!m_program.waitForStarted(10000)) {
            return false;
        }
        if (!effect.contains(QStringLiteral("screenSync"))) {
            return TestSupport::waitUntil([&] { return m_device.frameCount() > 0; }, 20000);
        }
        return waitForColour(m_colour, FakeSerialDevice::nowMs(), 20000) >= 0;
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

private:
    void paint(QRgb colour) {
        m_painter.recolor(m_window, colour);
        m_colour = colour;
    }

    // The arrival of the first frame at or after `since` that shows the colour, -1 if none came.
    int64_t waitForColour(QRgb colour, int64_t since, int timeoutMs) {
        const int64_t deadline = FakeSerialDevice::nowMs() + timeoutMs;
        int seen = 0;
        while (FakeSerialDevice::nowMs() < deadline) {
            const QList<FakeSerialDevice::Frame> frames = m_device.frames();
            for (int i = seen; i < frames.size(); ++i) {
                if (frames[i].atMs >= since && frameShows(frames[i].bytes, colour)) {
                    return frames[i].atMs;
                }
            }
            seen = std::max(0, int(frames.size()) - 1);
            QThread::msleep(1);
        }
        return -1;
    }

    qint64 m_serverPid;
    int m_seconds;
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

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <X server pid> [seconds per phase] [latency samples]\n",
                     argv[0]);
        return 2;
    }
    const qint64 serverPid = QByteArray(argv[1]).toLongLong();
    const int seconds = argc > 2 ? QByteArray(argv[2]).toInt() : 60;
    const int samples = argc > 3 ? QByteArray(argv[3]).toInt() : 30;
    // One frame of 60 LEDs on a 115200 8N1 line.
    const double wireMs = (6 + 3 * kLeds) * 10.0 / 115.2;

    Road road(serverPid, seconds);
    if (!road.setUp()) {
        std::fprintf(stderr, "cannot set up the display, the strip or the painter\n");
        return 1;
    }
    const Load painting = road.measure(true, 0);
    std::printf("| phase | program CPU %% | X server CPU %% | wire fps | program RSS MiB |\n");
    std::printf("|---|---|---|---|---|\n");
    std::printf("| painting only, no program | - | %.2f | - | - |\n", painting.serverPercent);
    std::fflush(stdout);

    // For comparison: the program with a colour effect, which captures nothing.
    if (!road.startProgram(0, QStringLiteral("com.glimora.singleColor.singleColor1"))) {
        std::fprintf(stderr, "the program did not light the strip\n");
        return 1;
    }
    const Load idle = road.measure(false, road.programPid());
    road.stopProgram();
    std::printf("| single colour effect, no capture | %.2f | %.2f | %.1f | %.1f |\n",
                idle.programPercent, idle.serverPercent, idle.fps, idle.rss);
    std::fflush(stdout);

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
        std::printf("| mode %d, screen changing every 100 ms | %.2f | %.2f | %.1f | %.1f |\n", mode,
                    changing.programPercent, changing.serverPercent, changing.fps, changing.rss);
        std::printf("| mode %d, still screen | %.2f | %.2f | %.1f | %.1f |\n", mode,
                    still.programPercent, still.serverPercent, still.fps, still.rss);
        std::fflush(stdout);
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
    std::printf("\nLatency from a screen change to the last byte of the first frame showing it "
                "(one frame takes %.1f ms on the wire):\n\n",
                wireMs);
    std::printf("| capture mode | samples | median ms | min ms | max ms | median without the "
                "wire ms |\n|---|---|---|---|---|---|\n");
    for (const QString &row : latencyRows) {
        std::printf("%s\n", qPrintable(row));
    }
    return 0;
}
