// Loaded into the real program by a test (LD_PRELOAD): once the file named by
// GLIMORA_TEST_BUS_MISUSE_FILE exists, one call to the bus library with a malformed argument, as
// a fault inside another library would make it. The bus library refuses the call with a "check
// failed" line on standard error; whether it then ends the process is the program's setting.
// With GLIMORA_TEST_BUS_MISUSE_ON_MAIN set the call is made on the main thread, from its event
// loop, so that the line is written where every strip waits on it; the file's name with
// ".made" appended exists once the call has returned.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace {
constexpr useconds_t kPollUs = 20000;

std::atomic<bool> gAsked{false};

void misuse() {
    // Looked up only now: the program has loaded the bus library with Qt's bus module.
    using IsConnected = unsigned (*)(void *);
    auto *isConnected =
        reinterpret_cast<IsConnected>(::dlsym(RTLD_DEFAULT, "dbus_connection_get_is_connected"));
    if (isConnected != nullptr) {
        isConnected(nullptr);
    }
}

bool onMainThread() {
    return ::syscall(SYS_gettid) == ::getpid();
}

// On the main thread, once asked: the call, then the file that says it returned.
void misuseIfAsked() {
    if (!onMainThread() || !gAsked.exchange(false)) {
        return;
    }
    misuse();
    const std::string made = std::string(std::getenv("GLIMORA_TEST_BUS_MISUSE_FILE")) + ".made";
    const int fd = ::creat(made.c_str(), 0600);
    if (fd >= 0) {
        ::close(fd);
    }
}

void *misuseOnceAsked(void *) {
    const char *file = std::getenv("GLIMORA_TEST_BUS_MISUSE_FILE");
    if (file == nullptr) {
        return nullptr;
    }
    while (::access(file, F_OK) != 0) {
        ::usleep(kPollUs);
    }
    if (std::getenv("GLIMORA_TEST_BUS_MISUSE_ON_MAIN") != nullptr) {
        gAsked = true;
    } else {
        misuse();
    }
    return nullptr;
}

__attribute__((constructor)) void startWatching() {
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, &misuseOnceAsked, nullptr) == 0) {
        ::pthread_detach(thread);
    }
}
} // namespace

// Each round of the main thread's event loop (Qt's GLib dispatcher) passes here. Neither the
// executable nor a sanitizer's runtime has a function of that name, which would come first.
extern "C" __attribute__((visibility("default"))) int g_main_context_iteration(void *context,
                                                                               int mayBlock) {
    using Iteration = int (*)(void *, int);
    static const auto next = reinterpret_cast<Iteration>(::dlsym(RTLD_NEXT, __func__));
    misuseIfAsked();
    return next(context, mayBlock);
}
