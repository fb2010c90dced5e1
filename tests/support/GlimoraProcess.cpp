#include "GlimoraProcess.h"

#include "TestSupport.h"

#include <csignal>
#include <unistd.h>

namespace {
constexpr int kStartTimeoutMs = TestSupport::kWaitMs;
constexpr int kStopTimeoutMs = TestSupport::kWaitMs;
} // namespace

GlimoraProcess::GlimoraProcess(const QProcessEnvironment &environment) {
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

GlimoraProcess::~GlimoraProcess() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(kStopTimeoutMs);
    }
}

bool GlimoraProcess::start(const QStringList &arguments) {
    m_process.start(TestSupport::binDir() + QStringLiteral("/Glimora"), arguments);
    return m_process.waitForStarted(kStartTimeoutMs);
}

// In the child, between fork and exec.
void GlimoraProcess::Process::setupChildProcess() {
    if (standardError >= 0) {
        ::dup2(standardError, STDERR_FILENO);
    }
}

bool GlimoraProcess::stop() {
    ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
    return m_process.waitForFinished(kStopTimeoutMs) &&
           m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
}
