#pragma once

#include <sys/stat.h>

// The umask a test needs (the usual 022 of a login unless told) while it lives, and the one before
// afterwards: what files and folders get that are made without a mode of their own.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask = 022)
        : m_previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_previous); }
    ScopedUmask(const ScopedUmask &) = delete;
    ScopedUmask &operator=(const ScopedUmask &) = delete;

private:
    mode_t m_previous;
};
