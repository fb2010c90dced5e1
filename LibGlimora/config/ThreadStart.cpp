#include "ThreadStart.h"

#include <QDebug>

#include <chrono>
#include <system_error>
#include <thread>

namespace {
constexpr int kTries = 8;
constexpr std::chrono::milliseconds kFirstPause{10};

// Tries the start until it succeeds or kTries were refused; returns the last refusal's text,
// empty once started.
QString startWithRetries(const std::function<QString()> &tryStart) {
    std::chrono::milliseconds pause = kFirstPause;
    QString refusal;
    for (int attempt = 1;; ++attempt) {
        refusal = tryStart();
        if (refusal.isEmpty() || attempt == kTries) {
            return refusal;
        }
        std::this_thread::sleep_for(pause);
        pause *= 2;
    }
}
} // namespace

namespace ThreadStart {

bool start(QThread &thread, QThread::Priority priority) {
    const QString refusal = startWithRetries([&] {
        thread.start(priority);
        // A thread refused is neither running nor finished; one that already ran its course
        // (a short one) is finished.
        return thread.isRunning() || thread.isFinished() ? QString() : QStringLiteral("refused");
    });
    if (!refusal.isEmpty()) {
        qCritical().noquote() << "[ThreadStart]: The thread" << thread.objectName()
                              << "could not be started after" << kTries << "tries";
        return false;
    }
    return true;
}

bool detach(const std::function<void()> &body, const char *name) {
    const QString refusal = startWithRetries([&] {
        try {
            std::thread(body).detach();
            return QString();
        } catch (const std::system_error &error) {
            return QString::fromLocal8Bit(error.what());
        }
    });
    if (!refusal.isEmpty()) {
        qCritical().noquote() << "[ThreadStart]: The thread" << name << "could not be started after"
                              << kTries << "tries:" << refusal;
        return false;
    }
    return true;
}

} // namespace ThreadStart
