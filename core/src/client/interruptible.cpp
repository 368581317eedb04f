// The interruptible sleep.
#include "libzel/client/interruptible.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace libzel {

void SleepInterruptibly(std::chrono::duration<double, std::milli> duration) {
    constexpr double kLongestSleepMs = 1e12;
    // Written as a negated comparison so that NaN returns here along with zero and negative
    // durations.
    if (!(duration.count() > 0)) return;
    // 1e12 ms is 1e18 ns, which still fits a signed 64-bit count; infinity would overflow the
    // clock's arithmetic.
    const std::chrono::duration<double, std::milli> wait(std::min(duration.count(), kLongestSleepMs));
    struct State {
        std::mutex mutex;
        std::condition_variable woken;
        bool stop = false;
    };
    // Both callbacks hold a share, so the state outlives whichever ends first.
    auto state = std::make_shared<State>();
    RunInterruptible(
        [state, wait] {
            std::unique_lock lock(state->mutex);
            state->woken.wait_for(lock, wait, [&] { return state->stop; });
        },
        [state] {
            {
                // Setting the flag under the lock keeps the wake-up from falling between the
                // sleeper's check and its wait.
                std::lock_guard lock(state->mutex);
                state->stop = true;
            }
            state->woken.notify_all();
        });
}

}  // namespace libzel
