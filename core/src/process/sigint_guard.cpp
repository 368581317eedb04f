// The process-wide SIGINT guard of the waits of the core.
#include "libzel/process/sigint_guard.hpp"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/job_stop.hpp"

namespace libzel {
namespace {

struct GuardState {
    std::mutex mutex;
    int users = 0;
    struct sigaction saved {};
    bool saved_valid = false;
    // Counts the watches: each fork() child starts a new one.
    std::uint64_t watch = 1;
};

// Built before anything runs and never destroyed: a call may still leave its
// scope while the process exits.
constinit GuardState guard;

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

// A fork() waits for a scope that is entering or leaving. The child has only
// the forking thread: the calls of the others are gone with them, so the
// program's handler comes back and a Ctrl+C seen before the fork is dropped.
void ResetWatchInChild() {
    if (guard.users > 0 && guard.saved_valid) sigaction(SIGINT, &guard.saved, nullptr);
    guard.users = 0;
    ++guard.watch;
    interrupted.store(false);
    guard.mutex.unlock();
}

[[maybe_unused]] const bool fork_hooks_installed =
    pthread_atfork([] { guard.mutex.lock(); }, [] { guard.mutex.unlock(); }, &ResetWatchInChild) == 0;

}  // namespace

void OnSigint(int) noexcept { interrupted.store(true, std::memory_order_relaxed); }

SigintGuard::SigintGuard() {
    // Python runs the program's SIGINT handler itself, from the host's
    // signal check between two slices.
    if (HostWaitHooks.check_signals != nullptr) return;
    std::lock_guard lock(guard.mutex);
    watch_ = guard.watch;
    if (guard.users++ == 0) {
        struct sigaction action {};
        action.sa_handler = &OnSigint;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        // The whole record of the handler in place is kept, so that the
        // program's own handler comes back exactly as it was.
        guard.saved_valid = sigaction(SIGINT, &action, &guard.saved) == 0;
    }
}

SigintGuard::~SigintGuard() {
    if (watch_ == 0) return;
    std::lock_guard lock(guard.mutex);
    if (watch_ != guard.watch) return;
    if (--guard.users == 0) {
        interrupted.store(false);
        if (guard.saved_valid) sigaction(SIGINT, &guard.saved, nullptr);
    }
}

bool SigintGuard::Interrupted() noexcept { return interrupted.load(std::memory_order_relaxed); }

namespace detail {

bool StopRequested() noexcept { return SigintGuard::Interrupted() || JobStopRequested(); }

}  // namespace detail
}  // namespace libzel
