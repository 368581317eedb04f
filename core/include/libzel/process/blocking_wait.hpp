// Waits of a thread that a host language may use to run its other threads.
//
// The core holds no interpreter lock of its own and never names one: the
// extension installs hooks at load that let go of the host's lock for the
// length of a wait and take it back after, and that run the host's pending
// signal handlers. Without hooks (the core alone, the GoogleTest suite) a
// wait only waits and the signal check does nothing.
//
// Invariants:
// 1. Nothing inside a BlockingWait touches host objects: the scope holds only
//    the wait itself (a sleep, a future, a lock of the core).
// 2. Scopes nest: on a thread that holds no host lock, `suspend` returns null
//    and `resume` of null does nothing.
// 3. A wait of many slices inside a scope that let go of the host lock
//    (work run on the calling thread, where no thread could start) looks at
//    the host's signals between two slices with CheckHostSignalsInWait.
#pragma once

#include <chrono>
#include <exception>

namespace libzel {

struct WaitHooks {
    // Lets go of the host lock when this thread holds it; what it returns
    // goes to `resume`.
    void *(*suspend)() noexcept = nullptr;
    void (*resume)(void *state) noexcept = nullptr;
    // Runs pending signal handlers where the host allows it; throws what they
    // raise as a KeyboardInterrupt (of a type derived from it that carries
    // the host's error), so that it ends a call at once, as Ctrl+C does.
    // Called with the host lock held. A host that has it handles SIGINT
    // itself: the interruptible calls install no handler.
    void (*check_signals)() = nullptr;
    // Whether a failure that the host's own code raised ends a call as Ctrl+C
    // does (in Python, an error that is no Exception). Called with the host
    // lock held.
    bool (*is_interruption)(const std::exception_ptr &failure) noexcept = nullptr;
};

// The length of one slice of every wait: Ctrl+C and the host's other
// threads are looked at between two.
inline constexpr std::chrono::milliseconds kWaitSlice{16};

// Set once, while the extension loads.
extern WaitHooks HostWaitHooks;

// The host lock is let go for the scope's lifetime.
class BlockingWait {
  public:
    BlockingWait() noexcept;
    ~BlockingWait();
    BlockingWait(const BlockingWait &) = delete;
    BlockingWait &operator=(const BlockingWait &) = delete;

  private:
    friend std::exception_ptr CheckHostSignalsInWait() noexcept;

    void *state_;
    // The scope of this thread that let go of the lock before this one.
    BlockingWait *outer_ = nullptr;
};

// Where this thread let go of the host lock in a BlockingWait: takes it back,
// runs the pending signal handlers, lets go again, and returns what they
// raised. Nothing elsewhere: a thread of the core's own has no lock to take.
std::exception_ptr CheckHostSignalsInWait() noexcept;

// The host's pending signal handlers (HostWaitHooks::check_signals).
inline void CheckHostSignals() {
    if (HostWaitHooks.check_signals) HostWaitHooks.check_signals();
}

}  // namespace libzel
