// Every thread that the library starts goes through StartThread.
//
// The kernel hands a signal sent to the process (a terminal's Ctrl+C, a
// hang-up, kill's TERM, a timer, a child's end) to any thread that does not
// block it. The host runs its handlers on its main thread only: a thread of
// ours that took the signal would leave the main thread asleep in a blocking
// call until that call returned. So our threads block those signals and the
// kernel hands them to a host thread, as in a program without the library.
// Signals that a thread raises by what it does itself (a fault, a broken
// pipe, abort) stay open: they belong to that thread.
#pragma once

#include <signal.h>

#include <functional>
#include <thread>
#include <utility>

namespace libzel {

// The signals that threads of the library block.
sigset_t HostSignals() noexcept;

// Whether the calling thread blocks every one of HostSignals (a thread of
// the library, or one started from one).
bool BlocksHostSignals() noexcept;

// Blocks HostSignals on the calling thread for the scope's lifetime, then
// puts its own mask back; a thread started meanwhile keeps the blocked mask.
class HostSignalsBlocked {
  public:
    HostSignalsBlocked() noexcept;
    ~HostSignalsBlocked();
    HostSignalsBlocked(const HostSignalsBlocked &) = delete;
    HostSignalsBlocked &operator=(const HostSignalsBlocked &) = delete;

  private:
    sigset_t saved_;
};

// Whether the calling thread is one that StartThread started: it never
// runs host code, so the host never ends it.
bool IsLibraryThread() noexcept;

namespace detail {
void MarkLibraryThread() noexcept;
}  // namespace detail

// Runs `body` on a new thread that blocks HostSignals. Throws
// std::system_error when the system starts no further thread.
template <typename Body>
std::thread StartThread(Body &&body) {
    const HostSignalsBlocked blocked;
    return std::thread([body = std::forward<Body>(body)]() mutable {
        detail::MarkLibraryThread();
        std::invoke(std::move(body));
    });
}

}  // namespace libzel
