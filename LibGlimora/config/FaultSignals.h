#pragma once

#include "libglimora_export.h"

#include <csignal>

// The signals of a fault in the program's own code, which the crash handler turns into a dump
// and the reporter's start. A library thread that blocks every signal (so that the process's
// other signals go to the main thread) would let the kernel end the process at such a fault
// without the handler: a synchronous fault with its signal blocked is never delivered. Threads
// of that kind that run the program's code take these signals back.
namespace FaultSignals {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Unblocks the fault signals in the calling thread, leaving its other signals as they were.
LIBGLIMORA_EXPORT void unblockInThisThread();

} // namespace FaultSignals
