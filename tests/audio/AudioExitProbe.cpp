// A sound device that goes in a program's last moments: its capturer is dropped on the capture
// manager's job thread after the program's last turn of the event loop, then the application
// object goes. Prints "deleted" when the capturer was deleted by then, "left" when it was not
// (it would stay undeleted for good, and the leak checker reports it).
#include "AudioTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <cstdio>

using namespace AudioTest;

namespace {
// Outside main's frame: a signal that came after it would find them still there.
std::atomic<bool> gDeleted{false};
std::atomic<bool> gLost{false};
} // namespace

int main(int argc, char **argv) {
    {
        QCoreApplication app(argc, argv);
        AudioCapManager *manager = AudioCapManager::instance();
        NullSink sink(QStringLiteral("exit"), QStringLiteral("ExitSink"));
        QSharedPointer<AudioCapturer> held = holdCapturer(sink);
        if (!held) {
            std::fprintf(stderr, "probe: no capturer for %s\n", qPrintable(sink.name()));
            return 2;
        }
        QObject::connect(held.data(), &QObject::destroyed, [] { gDeleted = true; });
        held.reset();
        manager->releaseCapturer(sink.name());
        // Told on the job thread, with no event loop needed here.
        QObject::connect(
            manager, &AudioCapManager::capturerLost, manager, [] { gLost = true; },
            Qt::DirectConnection);
        sink.unload();
        // No event loop turns from here on, as after a program's last one: the loss comes on
        // the job thread alone.
        const QDeadlineTimer deadline(TestSupport::kWaitMs);
        while (!gLost && !deadline.hasExpired()) {
            QThread::msleep(10);
        }
        if (!gLost) {
            std::fprintf(stderr, "probe: the manager never lost the capturer of %s\n",
                         qPrintable(sink.name()));
            return 2;
        }
    }
    std::printf("%s\n", gDeleted ? "deleted" : "left");
    return 0;
}
