// Starts a thread as the program does (thread_start_probe detach|qthread|settings <folder>) and
// says on standard output what became of it, a line at a time; the thread tests run it under
// strace, which refuses some of its thread starts.
#include "SettingsFileWriter.h"
#include "ThreadStart.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <pthread.h>

namespace {
constexpr int kWriteWaitMs = 10000;

void say(const char *line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void sayStarted(bool started) {
    say(started ? "started" : "refused");
}

int detachOne() {
    std::mutex mutex;
    std::condition_variable done;
    bool ran = false;
    const bool started = ThreadStart::detach(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            ran = true;
            done.notify_all();
        },
        "Probe");
    sayStarted(started);
    if (started) {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [&] { return ran; });
        say("ran");
    }
    return 0;
}

int startQThread() {
    QThread thread;
    thread.setObjectName(QStringLiteral("Probe"));
    const bool started = ThreadStart::start(thread);
    sayStarted(started);
    if (started) {
        thread.quit();
        thread.wait();
        say("ran");
    }
    return 0;
}

int writeSettings(const QString &folder) {
    const QString path = folder + QStringLiteral("/global.json");
    {
        SettingsFileWriter writer;
        writer.write(path, QByteArrayLiteral("{}\n"));
        say(writer.waitForWrites(kWriteWaitMs) ? "written" : "not written");
    }
    QFile file(path);
    say(file.open(QIODevice::ReadOnly) && file.readAll() == "{}\n" ? "on disk" : "missing");
    // The writes done in this thread when no writer could start leave its name alone.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    std::printf("main thread: %s\n", name);
    return 0;
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (what == QLatin1String("detach")) {
        return detachOne();
    }
    if (what == QLatin1String("qthread")) {
        return startQThread();
    }
    if (what == QLatin1String("settings") && argc > 2) {
        return writeSettings(QString::fromLocal8Bit(argv[2]));
    }
    std::fprintf(stderr, "usage: %s detach|qthread|settings <folder>\n", argv[0]);
    return 2;
}
