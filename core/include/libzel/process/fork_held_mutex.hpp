// Process-wide mutexes that a fork() waits for.
//
// A child has only the thread that forked: a mutex that another thread held
// at the fork would stay locked there for good. A mutex registered here is
// locked by the forking thread before the fork and unlocked after it, in the
// parent and in the child.
//
// Only for leaf mutexes: their holders take no other lock and never wait for
// the host's lock, which the forking thread may hold; otherwise the fork
// could wait for ever. A mutex held across calls into Python is reset in the
// child instead.
#pragma once

#include <pthread.h>

#include <mutex>

namespace libzel::detail {

// Registers `mutex()` once, while the library loads: `const bool registered
// = HoldAcrossFork<&TheMutex>();`. The mutex is built then too, so no fork
// can come while another thread builds it.
template <std::mutex &(*mutex)()>
bool HoldAcrossFork() {
    (void)mutex();
    return pthread_atfork([] { mutex().lock(); }, [] { mutex().unlock(); }, [] { mutex().unlock(); }) == 0;
}

}  // namespace libzel::detail
