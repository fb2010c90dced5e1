#include "OrdinaryUserAccess.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace {
// Capabilities belong to threads: the raw calls change this thread's alone, which is the one
// that opens the files under test.
bool capabilities(__user_cap_data_struct *data, bool set) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}
// The file modes, and a terminal another program holds for itself (TIOCEXCL), which the
// superuser's administration power passes.
constexpr unsigned kPassingChecks =
    (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_SYS_ADMIN);
} // namespace

OrdinaryUserAccess::OrdinaryUserAccess() {
    if (::geteuid() != 0) {
        m_active = true;
        return;
    }
    if (!capabilities(m_saved, false)) {
        return;
    }
    __user_cap_data_struct reduced[_LINUX_CAPABILITY_U32S_3];
    for (int i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i) {
        reduced[i] = m_saved[i];
    }
    reduced[0].effective &= ~kPassingChecks;
    m_dropped = capabilities(reduced, true);
    m_active = m_dropped;
}

OrdinaryUserAccess::~OrdinaryUserAccess() {
    if (m_dropped) {
        capabilities(m_saved, true);
    }
}
