#pragma once

#include <pipewire/pipewire.h>

// A PipeWire stream of a test's own on a thread loop of its own: the sources and readers of
// pictures that the tests and benchmarks set beside the program and the desktop.
class PipeWireStreamLoop {
public:
    PipeWireStreamLoop() = default;
    ~PipeWireStreamLoop() { close(); }
    PipeWireStreamLoop(const PipeWireStreamLoop &) = delete;
    PipeWireStreamLoop &operator=(const PipeWireStreamLoop &) = delete;

    // Starts the loop, connects to the daemon on fd and makes a stream of that name and those
    // properties (both taken over), whose events (kept by the caller for as long as the stream)
    // are called with data. Returns with the loop locked, so that the caller connects the stream
    // before its first event and unlocks afterwards; false, unlocked, when any of it failed.
    bool open(int fd, const char *name, pw_properties *properties, const pw_stream_events *events,
              void *data);
    pw_stream *stream() const { return m_stream; }
    void lock() { pw_thread_loop_lock(m_loop); }
    void unlock() { pw_thread_loop_unlock(m_loop); }
    // Ends the stream and the connection, then the loop; once closed, again does nothing.
    void close();

private:
    pw_thread_loop *m_loop = nullptr;
    pw_context *m_context = nullptr;
    pw_core *m_core = nullptr;
    pw_stream *m_stream = nullptr;
    spa_hook m_listener{};
};
