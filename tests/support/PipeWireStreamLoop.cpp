#include "PipeWireStreamLoop.h"

#include <unistd.h>

bool PipeWireStreamLoop::open(int fd, const char *name, pw_properties *properties,
                              const pw_stream_events *events, void *data) {
    close();
    pw_init(nullptr, nullptr);
    m_loop = pw_thread_loop_new(name, nullptr);
    m_context =
        m_loop != nullptr ? pw_context_new(pw_thread_loop_get_loop(m_loop), nullptr, 0) : nullptr;
    if (m_context == nullptr || fd < 0 || pw_thread_loop_start(m_loop) < 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        if (properties != nullptr) {
            pw_properties_free(properties);
        }
        close();
        return false;
    }
    lock();
    // The descriptor is the connection's from here on; the stream owns its properties either
    // way.
    m_core = pw_context_connect_fd(m_context, fd, nullptr, 0);
    if (m_core == nullptr) {
        pw_properties_free(properties);
    } else {
        m_stream = pw_stream_new(m_core, name, properties);
    }
    if (m_stream == nullptr) {
        unlock();
        close();
        return false;
    }
    pw_stream_add_listener(m_stream, &m_listener, events, data);
    return true;
}

void PipeWireStreamLoop::close() {
    if (m_loop == nullptr) {
        return;
    }
    // The stream and the connection go while the loop cannot call into them; the loop's thread
    // ends before the context that it runs goes.
    lock();
    if (m_stream != nullptr) {
        spa_hook_remove(&m_listener);
        pw_stream_destroy(m_stream);
        m_stream = nullptr;
    }
    if (m_core != nullptr) {
        pw_core_disconnect(m_core);
        m_core = nullptr;
    }
    unlock();
    pw_thread_loop_stop(m_loop);
    if (m_context != nullptr) {
        pw_context_destroy(m_context);
        m_context = nullptr;
    }
    pw_thread_loop_destroy(m_loop);
    m_loop = nullptr;
}
