// The process-wide SIGINT guard of the interruptible calls.
#include "libzel/client/interruptible.hpp"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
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
    // Python runs the program's SIGINT handler itself, from the host's
    // signal check between two slices.
    if (HostWaitHooks.check_signals != nullptr) return;
    GuardState &guard = Guard();
    std::lock_guard lock(guard.mutex);
    watching_ = true;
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
    if (!watching_) return;
    GuardState &guard = Guard();
    std::lock_guard lock(guard.mutex);
    if (--guard.users == 0) {
        interrupted.store(false);
        if (guard.saved_valid) sigaction(SIGINT, &guard.saved, nullptr);
    }
}

bool SigintGuard::Interrupted() noexcept { return interrupted.load(std::memory_order_relaxed); }

namespace detail {

bool StopRequested() noexcept { return SigintGuard::Interrupted() || JobStopRequested(); }

}  // namespace detail

void SleepInterruptibly(std::chrono::duration<double, std::milli> duration) {
    constexpr double kLongestSleepMs = 1e12;
    if (!(duration.count() > 0)) return;
    const std::chrono::duration<double, std::milli> wait(std::min(duration.count(), kLongestSleepMs));
    struct State {
        std::mutex mutex;
        std::condition_variable woken;
        bool stop = false;
    };
    auto state = std::make_shared<State>();
    RunInterruptible(
        [state, wait] {
            std::unique_lock lock(state->mutex);
            state->woken.wait_for(lock, wait, [&] { return state->stop; });
        },
        [state] {
            {
                std::lock_guard lock(state->mutex);
                state->stop = true;
            }
            state->woken.notify_all();
        });
}

}  // namespace libzel
