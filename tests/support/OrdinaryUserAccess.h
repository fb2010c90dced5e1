#pragma once

#include <linux/capability.h>

// While it lives, the calling thread is refused files as an ordinary user is: the superuser's
// powers to pass permission checks and a terminal's exclusive hold are left out of the thread's
// effective set (they stay permitted, and are taken back at the end). Threads started meanwhile
// inherit that. Outside the superuser there is nothing to drop: the thread is an ordinary user
// already.
class OrdinaryUserAccess {
public:
    OrdinaryUserAccess();
    ~OrdinaryUserAccess();
    OrdinaryUserAccess(const OrdinaryUserAccess &) = delete;
    OrdinaryUserAccess &operator=(const OrdinaryUserAccess &) = delete;

    // False when the thread could not give the power up.
    bool isActive() const { return m_active; }

private:
    __user_cap_data_struct m_saved[_LINUX_CAPABILITY_U32S_3] = {};
    bool m_dropped = false;
    bool m_active = false;
};
