#pragma once

#include "libglimora_export.h"

#include <QThread>

#include <functional>

// Starting a thread can be refused for a moment: a loaded machine or a full process table
// answers with EAGAIN. A refused start is tried again after growing pauses, about 1.3 s in all,
// and a start refused throughout is one log line, never the end of the program.
namespace ThreadStart {

// Starts the thread (as QThread::start) and says whether it runs.
LIBGLIMORA_EXPORT bool start(QThread &thread,
                             QThread::Priority priority = QThread::InheritPriority);

// Runs the body on a detached thread of its own and says whether it started; the body is
// left untouched when it did not.
LIBGLIMORA_EXPORT bool detach(const std::function<void()> &body, const char *name);

} // namespace ThreadStart
