/*
 * Removes the signals of kSignals from the calling thread's mask through pthread_sigmask(),
 * keeping the rest.
 */
#include "FaultSignals.h"

#include <pthread.h>

namespace FaultSignals {

void unblockInThisThread() {
    sigset_t faults;
    sigemptyset(&faults);
    for (int signo : kSignals) {
        sigaddset(&faults, signo);
    }
    pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
}

} // namespace FaultSignals
