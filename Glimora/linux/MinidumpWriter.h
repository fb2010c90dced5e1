#pragma once

#include <csignal>

// Writes the crash of the calling thread in the Minidump layout, so that the usual dump tools
// can read it: header, system information, the exception, the crashing thread with its
// registers and stack, a memory list with that stack, and the loaded modules (from
// /proc/self/maps, with their GNU build ids). Other threads are not in the dump: stopping them
// safely would need a helper process.
class MinidumpWriter {
public:
    // Gathers what stays the same while the process runs (processor, kernel) and the resources
    // the writer needs later. Called when the crash handler is armed, not in signal context.
    static void prepare();

    // Writes the dump to fd. Uses only async-signal-safe calls and static storage; one thread
    // at a time. Returns false when the file could not be written completely.
    static bool write(int fd, int signo, const siginfo_t *info, const void *context);
};
