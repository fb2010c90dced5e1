#include "DebugOutputAppender.h"

#include <log4cplus/layout.h>

#include <cerrno>
#include <sstream>
#include <unistd.h>

DebugOutputAppender::DebugOutputAppender() = default;

DebugOutputAppender::~DebugOutputAppender() {
    destructorImpl();
}

// Standard error belongs to the process, not to this appender: nothing to release.
void DebugOutputAppender::close() {}

void DebugOutputAppender::append(const log4cplus::spi::InternalLoggingEvent &event) {
    std::ostringstream text;
    layout->formatAndAppend(text, event);
    const std::string line = text.str();

    std::lock_guard<std::mutex> lock(m_mutex);
    const char *data = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return; // no standard error (closed or full): nothing else to tell
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
}
