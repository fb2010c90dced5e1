// Days of a desk's life in minutes: the real program on the test desktop drives two strips
// that are unplugged and plugged in again every 6 s, one answering the identification late and
// one sending noise when it is plugged in, while the global hotkeys switch effect groups and
// brightness. Every cycle the program's memory, threads and descriptors are sampled.
//
//     soak_driver [minutes]
//
// Fails when the program dies, when a strip plugged in again is not driven before it is
// unplugged, when memory, threads or descriptors keep growing, or when the run was too short to
// judge them. One line per sample goes to standard output; the samples and the program's output
// are kept in $GLIMORA_TEST_ARTIFACTS/soak when that is set.
#include "FakeSerialDevice.h"
#include "GlimoraProcess.h"
#include "TestSupport.h"
#include "XKeyboardClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <X11/keysym.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>

namespace {
// Short cycles: what a replug leaks must add up within minutes to more than the tolerance.
constexpr int64_t kCycleMs = 6000;
constexpr int64_t kUnpluggedMs = 1000;
// A strip must be driven while it is still plugged in.
constexpr int64_t kDriveLimitMs = kCycleMs - kUnpluggedMs;
constexpr int64_t kHotkeyPeriodMs = 2500;
constexpr int kLateReplyMs = 2000;
constexpr int kStartTimeoutMs = 60000;
constexpr int kStopTimeoutMs = 30000;
// Memory settles while the groups are first visited; growth is judged after this share.
constexpr double kWarmUpShare = 0.2;
constexpr int kMinJudgedSamples = 6;
// Private memory may rise this much along the straight line fitted through the judged samples.
// A leak of a 36 kB picture per replug rises by 1.7 MB over the 48 replugs a three-minute run
// judges; a heap that has settled moves by a few hundred kB at most, loaded machine or not.
constexpr double kPrivateRiseToleranceKb = 1024.0;
constexpr quint16 kHotkeyModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT;

// Brightness goes up as often as down and the groups turn, so every state comes back.
const xcb_keysym_t kHotkeyCycle[] = {XK_Right, XK_Up,   XK_Right, XK_Down,
                                     XK_Left,  XK_Down, XK_Right, XK_Up};

// Boot noise: bytes that look like the start of a reply, a frame and a tail, and binary.
const QByteArray kPlugNoise = QByteArray::fromHex("00ff13") + "GM51\r\nAda" +
                              QByteArray::fromHex("0001") + "noise GMINFO\r\n" +
                              QByteArray::fromHex("fe0d0a");

struct Sample {
    int64_t atMs = 0;
    qint64 rssKb = 0;
    // Private memory, shown beside the resident size: what a leak grows, without the pages of
    // shared libraries that the run touches for the first time.
    qint64 anonKb = 0;
    int threads = 0;
    int fds = 0;
};

// A strip and its place in the plugging cycle.
struct Strip {
    QString name;
    int64_t phaseMs = 0;
    std::unique_ptr<FakeSerialDevice> device;
    QString link;
    bool plugged = false;
    bool driven = false;
    int64_t pluggedAtMs = 0;
    int64_t unplugAtMs = 0;
    int64_t slowestDriveMs = 0;
    int replugs = 0;
};

std::optional<Sample> sampleOf(qint64 pid, int64_t atMs) {
    const QString proc = QStringLiteral("/proc/%1").arg(pid);
    QFile status(proc + "/status");
    if (!status.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    Sample sample;
    sample.atMs = atMs;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 2 && parts.at(0) == "VmRSS:") {
            sample.rssKb = parts.at(1).toLongLong();
        } else if (parts.size() >= 2 && parts.at(0) == "RssAnon:") {
            sample.anonKb = parts.at(1).toLongLong();
        } else if (parts.size() >= 2 && parts.at(0) == "Threads:") {
            sample.threads = parts.at(1).toInt();
        }
    }
    sample.fds =
        int(QDir(proc + "/fd")
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden)
                .size());
    return sample;
}

QString clock(int64_t ms) {
    const int64_t s = ms / 1000;
    return QStringLiteral("%1:%2")
        .arg(s / 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The samples judged: memory settles while the groups are first visited.
int firstJudged(const QVector<Sample> &samples) {
    return std::max(2, int(samples.size() * kWarmUpShare));
}

// A count keeps growing when even its lowest reading of the last third of the judged samples
// lies above its highest of the first third.
QString growth(const QVector<Sample> &samples, const char *what, int (*value)(const Sample &)) {
    const int skip = firstJudged(samples);
    const int third = (samples.size() - skip) / 3;
    int firstMax = 0;
    for (int i = skip; i < skip + third; ++i) {
        firstMax = std::max(firstMax, value(samples.at(i)));
    }
    int lastMin = std::numeric_limits<int>::max();
    for (int i = samples.size() - third; i < samples.size(); ++i) {
        lastMin = std::min(lastMin, value(samples.at(i)));
    }
    if (lastMin > firstMax) {
        return QStringLiteral("%1 keep growing: at least %2 in the last third of the run, at "
                              "most %3 in the first")
            .arg(QLatin1String(what))
            .arg(lastMin)
            .arg(firstMax);
    }
    return QString();
}

// How far private memory rises over the judged samples, along the least-squares line through
// them: a leak of a little per replug shows as a steady slope that single readings, which swing
// with whatever is pending at the moment, would hide.
double privateRiseKb(const QVector<Sample> &samples) {
    const int skip = firstJudged(samples);
    const int n = samples.size() - skip;
    double meanT = 0.0;
    double meanKb = 0.0;
    for (int i = skip; i < samples.size(); ++i) {
        meanT += double(samples.at(i).atMs) / n;
        meanKb += double(samples.at(i).anonKb) / n;
    }
    double covariance = 0.0;
    double variance = 0.0;
    for (int i = skip; i < samples.size(); ++i) {
        const double dt = double(samples.at(i).atMs) - meanT;
        covariance += dt * (double(samples.at(i).anonKb) - meanKb);
        variance += dt * dt;
    }
    if (variance <= 0.0) {
        return 0.0;
    }
    return covariance / variance * double(samples.last().atMs - samples.at(skip).atMs);
}

class Soak {
public:
    explicit Soak(double minutes)
        : m_durationMs(int64_t(minutes * 60000.0)) {}

    int run() {
        if (!m_root.isValid() || !m_keyboard.isConnected()) {
            return fail(QStringLiteral("no temporary folder or no connection to the display"));
        }
        m_artifacts = qEnvironmentVariable("GLIMORA_TEST_ARTIFACTS");
        if (!m_artifacts.isEmpty()) {
            m_artifacts += QStringLiteral("/soak");
            QDir().mkpath(m_artifacts);
        }
        QDir(m_root.path()).mkpath(QStringLiteral("ports"));
        addStrip(QStringLiteral("late"), 0, QByteArray::fromHex("50AC0001"));
        addStrip(QStringLiteral("noisy"), kCycleMs / 2, QByteArray::fromHex("50AC0002"));
        m_strips[0].device->setReplyDelay(kLateReplyMs);
        m_strips[1].device->setPlugNoise(kPlugNoise);

        m_clock.start();
        for (Strip &strip : m_strips) {
            if (!plug(strip)) {
                return fail("cannot create the terminal of the " + strip.name + " strip");
            }
        }
        if (!startProgram()) {
            return fail(QStringLiteral("the program did not start"));
        }
        // The first identification waits for the program's start-up, not for a replug.
        if (!TestSupport::waitUntil([&] { return bothDriven(); }, kStartTimeoutMs)) {
            return fail(QStringLiteral("the strips were never driven after the start"));
        }
        for (Strip &strip : m_strips) {
            strip.driven = true;
        }
        m_clock.restart();
        for (Strip &strip : m_strips) {
            strip.pluggedAtMs = 0;
            strip.unplugAtMs = strip.phaseMs + kCycleMs - kUnpluggedMs;
        }
        int hotkeys = 0;
        int64_t nextHotkeyMs = kHotkeyPeriodMs;
        // Both strips are plugged in and driven then, so every sample sees the same state.
        int64_t nextSampleMs = kCycleMs - kUnpluggedMs - kUnpluggedMs / 2;

        while (m_clock.elapsed() < m_durationMs) {
            TestSupport::spin(20);
            const int64_t now = m_clock.elapsed();
            if (m_program.state() != QProcess::Running) {
                return fail(QStringLiteral("the program ended: exit code %1, %2")
                                .arg(m_program.exitCode())
                                .arg(m_program.exitStatus() == QProcess::CrashExit
                                         ? QStringLiteral("crashed")
                                         : QStringLiteral("normal exit")));
            }
            for (Strip &strip : m_strips) {
                const QString problem = step(strip, now);
                if (!problem.isEmpty()) {
                    return fail(problem);
                }
            }
            if (now >= nextHotkeyMs) {
                const size_t count = sizeof(kHotkeyCycle) / sizeof(kHotkeyCycle[0]);
                m_keyboard.type({kHotkeyCycle[size_t(hotkeys++) % count], kHotkeyModifiers});
                nextHotkeyMs += kHotkeyPeriodMs;
            }
            if (now >= nextSampleMs) {
                if (!takeSample(now)) {
                    return fail(QStringLiteral("the program's figures cannot be read"));
                }
                nextSampleMs += kCycleMs;
            }
        }

        const int judged = m_samples.size() - firstJudged(m_samples);
        if (judged < kMinJudgedSamples) {
            return fail(QStringLiteral("%1 samples after the warm-up are too few to judge the "
                                       "program's growth; run longer")
                            .arg(judged));
        }
        QStringList problems;
        for (const QString &problem :
             {growth(m_samples, "threads", [](const Sample &s) { return s.threads; }),
              growth(m_samples, "descriptors", [](const Sample &s) { return s.fds; })}) {
            if (!problem.isEmpty()) {
                problems << problem;
            }
        }
        const double riseKb = privateRiseKb(m_samples);
        // Every strip is plugged in again once per cycle, one cycle between samples.
        const int judgedReplugs = (judged - 1) * int(m_strips.size());
        std::printf("soak: private memory rises %.0f kB over the last %d replugs (%.1f kB each)\n",
                    riseKb, judgedReplugs, riseKb / std::max(1, judgedReplugs));
        if (riseKb > kPrivateRiseToleranceKb) {
            problems << QStringLiteral("private memory keeps growing: %1 kB over %2 replugs")
                            .arg(riseKb, 0, 'f', 0)
                            .arg(judgedReplugs);
        }
        summary(hotkeys);
        if (!stopProgram()) {
            problems << QStringLiteral("the program did not end cleanly on SIGTERM");
        }
        if (!problems.isEmpty()) {
            return fail(problems.join(QStringLiteral("; ")));
        }
        std::printf("soak: passed\n");
        return 0;
    }

private:
    void addStrip(const QString &name, int64_t phaseMs, const QByteArray &serial) {
        Strip strip;
        strip.name = name;
        strip.phaseMs = phaseMs;
        strip.device =
            std::make_unique<FakeSerialDevice>(FakeSerialDevice::Script::Right, "GM5100", serial);
        strip.link = m_root.path() + "/ports/strip-" + name;
        m_strips.push_back(std::move(strip));
    }

    bool plug(Strip &strip) {
        strip.device->resetObservations();
        if (!strip.device->open(strip.link)) {
            return false;
        }
        strip.plugged = true;
        strip.driven = false;
        strip.pluggedAtMs = m_clock.elapsed();
        return true;
    }

    bool bothDriven() const {
        return std::all_of(m_strips.begin(), m_strips.end(),
                           [](const Strip &s) { return s.device->frameCount() > 0; });
    }

    // Unplugs the strip at the end of its cycle, plugs it in a second later, and checks that
    // the program drives it in time.
    QString step(Strip &strip, int64_t now) {
        if (strip.plugged && now >= strip.unplugAtMs) {
            if (!strip.driven && strip.device->frameCount() == 0) {
                return notDriven(strip);
            }
            strip.driven = true;
            strip.device->hangUp();
            strip.plugged = false;
            return QString();
        }
        if (!strip.plugged && now >= strip.unplugAtMs + kUnpluggedMs) {
            strip.unplugAtMs += kCycleMs;
            if (!plug(strip)) {
                return "cannot create the terminal of the " + strip.name + " strip again";
            }
            ++strip.replugs;
            return QString();
        }
        if (strip.plugged && !strip.driven) {
            const int64_t waited = now - strip.pluggedAtMs;
            if (strip.device->frameCount() > 0) {
                strip.driven = true;
                strip.slowestDriveMs = std::max(strip.slowestDriveMs, waited);
            } else if (waited > kDriveLimitMs) {
                return notDriven(strip);
            }
        }
        return QString();
    }

    static QString notDriven(const Strip &strip) {
        return QStringLiteral("the %1 strip was not driven within %2 ms of being plugged in "
                              "again (replug %3, %4 queries seen)")
            .arg(strip.name)
            .arg(kDriveLimitMs)
            .arg(strip.replugs)
            .arg(strip.device->queryTimesMs().size());
    }

    bool startProgram() {
        QProcessEnvironment env = TestSupport::privateHomeEnvironment(m_root.path() + "/home");
        env.insert(QStringLiteral("GLIMORA_SERIAL_PORTS"),
                   m_strips[0].link + QLatin1Char(':') + m_strips[1].link);
        m_program.setProcessEnvironment(env);
        m_programLog = (m_artifacts.isEmpty() ? m_root.path() : m_artifacts) + "/program.log";
        m_program.setStandardOutputFile(m_programLog);
        m_program.setStandardErrorFile(m_programLog, QIODevice::Append);
        m_program.start(TestSupport::binDir() + "/Glimora", QStringList());
        return m_program.waitForStarted(kStartTimeoutMs);
    }

    bool stopProgram() {
        if (m_program.state() != QProcess::Running) {
            return false;
        }
        ::kill(pid_t(m_program.processId()), SIGTERM);
        // One that does not end is left to fail(), which says what it was doing.
        if (!m_program.waitForFinished(kStopTimeoutMs)) {
            return false;
        }
        return m_program.exitStatus() == QProcess::NormalExit && m_program.exitCode() == 0;
    }

    bool takeSample(int64_t now) {
        const std::optional<Sample> sample = sampleOf(m_program.processId(), now);
        if (!sample) {
            return false;
        }
        m_samples.append(*sample);
        std::printf("soak: %s  rss %6.1f MB  private %6.1f MB  threads %3d  fds %3d\n",
                    qPrintable(clock(now)), double(sample->rssKb) / 1024.0,
                    double(sample->anonKb) / 1024.0, sample->threads, sample->fds);
        std::fflush(stdout);
        if (!m_artifacts.isEmpty()) {
            QFile csv(m_artifacts + "/samples.csv");
            const bool fresh = !csv.exists();
            if (csv.open(QIODevice::Append | QIODevice::Text)) {
                QTextStream out(&csv);
                if (fresh) {
                    out << "seconds,rss_kb,anon_kb,threads,fds\n";
                }
                out << now / 1000 << ',' << sample->rssKb << ',' << sample->anonKb << ','
                    << sample->threads << ',' << sample->fds << '\n';
            }
        }
        return true;
    }

    void summary(int hotkeys) const {
        for (const Strip &strip : m_strips) {
            std::printf("soak: %s strip plugged in again %d times, driven at the latest %.2f s "
                        "after\n",
                        qPrintable(strip.name), strip.replugs,
                        double(strip.slowestDriveMs) / 1000.0);
        }
        std::printf("soak: %d hotkeys pressed, %d samples\n", hotkeys, int(m_samples.size()));
    }

    int fail(const QString &why) {
        std::printf("soak: FAILED: %s\n", qPrintable(why));
        if (!m_programLog.isEmpty()) {
            std::printf("%s", qPrintable(GlimoraProcess::report(m_program)));
            std::printf("soak: the program's output is in %s\n", qPrintable(m_programLog));
            m_root.setAutoRemove(!m_artifacts.isEmpty());
        }
        if (m_program.state() != QProcess::NotRunning) {
            m_program.kill();
            m_program.waitForFinished(kStopTimeoutMs);
        }
        return 1;
    }

    int64_t m_durationMs;
    QTemporaryDir m_root;
    QString m_artifacts;
    QString m_programLog;
    XKeyboardClient m_keyboard;
    std::vector<Strip> m_strips;
    QProcess m_program;
    QElapsedTimer m_clock;
    QVector<Sample> m_samples;
};
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    bool ok = true;
    const double minutes = args.size() > 1 ? args.at(1).toDouble(&ok) : 2.0;
    if (!ok || minutes <= 0) {
        std::fprintf(stderr, "usage: soak_driver [minutes]\n");
        return 2;
    }
    return Soak(minutes).run();
}
