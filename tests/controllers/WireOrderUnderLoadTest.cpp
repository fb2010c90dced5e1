#include "FakeSerialDevice.h"
#include "GlimoraProcess.h"
#include "TestSupport.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <memory>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kLeds = 120;
constexpr int kLoadSeconds = 30;
constexpr const char *kFlowingEffect = "com.glimora.colorful.flowingEffect";
// The slowest flow: a hundred frames per turn of the hue circle, so that however many frames a
// starved port drops in a row, the next one still reads as a step forward.
constexpr double kSpeed = 0.01;
constexpr std::size_t kHogBytes = 64u << 20;

// Processes that keep every core busy writing through memory of their own, as the other
// programs of a loaded machine do. Each ends by itself after the time given, and with the test
// if the test dies first.
class MachineLoad {
public:
    explicit MachineLoad(int seconds) {
        const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
        for (long i = 0; i < 2 * cores; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                hog(seconds);
            }
            if (pid > 0) {
                m_pids.push_back(pid);
            }
        }
    }
    ~MachineLoad() {
        for (pid_t pid : m_pids) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    int count() const { return int(m_pids.size()); }

private:
    // Only system calls after the fork: the test's other threads may hold locks of the C
    // library, which the child's copy would never see released.
    [[noreturn]] static void hog(int seconds) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        void *memory =
            mmap(nullptr, kHogBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            _exit(1);
        }
        auto *bytes = static_cast<volatile unsigned char *>(memory);
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        for (unsigned char round = 0;; ++round) {
            for (std::size_t i = 0; i < kHogBytes; i += 64) {
                bytes[i] = static_cast<unsigned char>(bytes[i] + round);
            }
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec - start.tv_sec >= seconds) {
                _exit(0);
            }
        }
    }

    std::vector<pid_t> m_pids;
};

void writeJson(const QString &path, const QJsonObject &object) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(QJsonDocument(object).toJson());
}

// The hue of the first LED of a flowing frame, which carries the effect's phase; -1 for any
// other frame (the program's first frames, the black one at the end).
double phaseOf(const QByteArray &frame) {
    if (frame.size() != 6 + 3 * kLeds) {
        return -1.0;
    }
    const QColor first(uint8_t(frame.at(6)), uint8_t(frame.at(7)), uint8_t(frame.at(8)));
    return first.hsvSaturation() == 255 && first.value() == 255 ? first.hsvHueF() : -1.0;
}

struct Strip {
    QByteArray serial;
    std::unique_ptr<FakeSerialDevice> device;
};

// Where the phase went backwards between two frames the strip received one after the other;
// empty when it only ever moved forward.
QStringList stepsBack(const QList<FakeSerialDevice::Frame> &frames, int *flowing) {
    QStringList back;
    double previous = -1.0;
    *flowing = 0;
    for (const FakeSerialDevice::Frame &frame : frames) {
        const double phase = phaseOf(frame.bytes);
        if (phase < 0) {
            continue;
        }
        ++*flowing;
        if (previous >= 0) {
            // Forward is less than half a turn ahead, the wrap included; a resent frame is no
            // step at all.
            double step = phase - previous;
            if (step < 0) {
                step += 1.0;
            }
            if (step > 0.5) {
                back << QStringLiteral("%1 -> %2 at %3 ms")
                            .arg(previous, 0, 'f', 3)
                            .arg(phase, 0, 'f', 3)
                            .arg(frame.atMs);
            }
        }
        previous = phase;
    }
    return back;
}

TEST(WireOrderUnderLoad, TheFlowPhaseOnlyMovesForwardOnTwoStripsOfALoadedMachine) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString config = home.path() + "/config/Glimora";
    std::vector<Strip> strips;
    strips.push_back({QByteArray::fromHex("0A01"), nullptr});
    strips.push_back({QByteArray::fromHex("0A02"), nullptr});
    QStringList ports;
    QJsonObject speeds;
    for (Strip &strip : strips) {
        strip.device = std::make_unique<FakeSerialDevice>(FakeSerialDevice::Script::Right, "GM6120",
                                                          strip.serial);
        // Read as fast as the terminal hands bytes over: the port never waits for the line.
        strip.device->setThrottled(false);
        ASSERT_TRUE(strip.device->open());
        ports << strip.device->portName();
        const QString id = "GM6120:" + QString::fromLatin1(strip.serial.toHex().toUpper());
        writeJson(config + "/controllers/" + QString(id).replace(':', '_') + ".json",
                  QJsonObject{{"kindName", id},
                              {"brightness", 1.0},
                              {"enable", true},
                              {"installDirection", 0},
                              {"nbLeds", kLeds},
                              {"lines", QJsonArray{kLeds}},
                              {"workMode", "com.glimora.colorful"},
                              {"subMode", kFlowingEffect}});
        speeds.insert(id, QJsonObject{{"speed", kSpeed}});
    }
    writeJson(config + "/effects/" + QString(kFlowingEffect).replace('.', '_') + ".json", speeds);

    QProcessEnvironment env = TestSupport::privateHomeEnvironment(home.path());
    env.insert("GLIMORA_SERIAL_PORTS", ports.join(':'));
    GlimoraProcess program(env);
    ASSERT_TRUE(program.start({"--auto_startup"}));
    for (const Strip &strip : strips) {
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] {
                const auto frames = strip.device->frames();
                return !frames.isEmpty() && phaseOf(frames.last().bytes) >= 0;
            },
            60000))
            << "no flowing frame on " << strip.device->portName().toStdString();
    }

    {
        MachineLoad load(kLoadSeconds);
        ASSERT_GT(load.count(), 0);
        for (Strip &strip : strips) {
            strip.device->resetObservations();
        }
        // The hogs end by themselves; the test only watches the wire meanwhile.
        QElapsedTimer watched;
        watched.start();
        while (watched.elapsed() < kLoadSeconds * 1000) {
            TestSupport::spin(500);
            ASSERT_EQ(program.process().state(), QProcess::Running);
        }
    }
    EXPECT_TRUE(program.stop());

    for (const Strip &strip : strips) {
        int flowing = 0;
        const QStringList back = stepsBack(strip.device->frames(), &flowing);
        EXPECT_TRUE(back.isEmpty())
            << strip.device->portName().toStdString() << ": " << back.size() << " steps back among "
            << flowing << " frames: " << back.join(", ").toStdString();
        // The strip was fed all along: a frame at least every keep-alive period.
        EXPECT_GT(flowing, kLoadSeconds);
    }
}

} // namespace
