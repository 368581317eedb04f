// Where another thread of this process sleeps, as the kernel shows it: the
// sign that a thread has reached a wait, for tests that must act only once
// it is there.
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace libzel::testing {

// Whether the thread `tid` of this process sleeps in a futex wait (a lock's,
// a condition's, a future's or an atomic's wait). Allocates nothing.
inline bool BlockedInFutex(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(tid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[32] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    // "running" while it runs; else the number of the call it sleeps in.
    if (n <= 0 || text[0] < '0' || text[0] > '9') return false;
    const long call = std::strtol(text, nullptr, 10);
#ifdef SYS_futex_waitv
    if (call == SYS_futex_waitv) return true;
#endif
    return call == SYS_futex;
}

}  // namespace libzel::testing
