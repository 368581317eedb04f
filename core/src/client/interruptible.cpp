// The process-wide SIGINT guard of the interruptible calls.
#include "libzel/client/interruptible.hpp"

#include <signal.h>

#include <atomic>
#include <mutex>

namespace libzel {
namespace {

struct GuardState {
    std::mutex mutex;
    int users = 0;
    struct sigaction saved {};
    bool saved_valid = false;
};

GuardState &Guard() {
    static GuardState state;
    return state;
}

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

}  // namespace

void OnSigint(int) noexcept { interrupted.store(true, std::memory_order_relaxed); }

SigintGuard::SigintGuard() {
    GuardState &state = Guard();
    std::lock_guard lock(state.mutex);
    if (state.users++ == 0) {
        struct sigaction action {};
        action.sa_handler = &OnSigint;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        // The whole record of the handler in place is kept, so that Python's
        // own handler comes back exactly as it was.
        state.saved_valid = sigaction(SIGINT, &action, &state.saved) == 0;
    }
}

SigintGuard::~SigintGuard() {
    GuardState &state = Guard();
    std::lock_guard lock(state.mutex);
    if (--state.users == 0) {
        interrupted.store(false);
        if (state.saved_valid) sigaction(SIGINT, &state.saved, nullptr);
    }
}

bool SigintGuard::Interrupted() noexcept { return interrupted.load(std::memory_order_relaxed); }

}  // namespace libzel
