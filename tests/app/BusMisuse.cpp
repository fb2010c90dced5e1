// Loaded into the real program by a test (LD_PRELOAD): once the file named by
// GLIMORA_TEST_BUS_MISUSE_FILE exists, one call to the bus library with a malformed argument, as
// a fault inside another library would make it. The bus library refuses the call with a "check
// failed" line on standard error; whether it then ends the process is the program's setting.
#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>

namespace {
constexpr useconds_t kPollUs = 20000;

void *misuseOnceAsked(void *) {
    const char *file = std::getenv("GLIMORA_TEST_BUS_MISUSE_FILE");
    if (file == nullptr) {
        return nullptr;
    }
    while (::access(file, F_OK) != 0) {
        ::usleep(kPollUs);
    }
    // Looked up only now: the program has loaded the bus library with Qt's bus module.
    using IsConnected = unsigned (*)(void *);
    auto *isConnected =
        reinterpret_cast<IsConnected>(::dlsym(RTLD_DEFAULT, "dbus_connection_get_is_connected"));
    if (isConnected != nullptr) {
        isConnected(nullptr);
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
