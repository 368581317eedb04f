// The long-held mutexes that a fork() takes before it forks.
#include "libzel/process/fork_held_mutex.hpp"

#include <cstddef>
#include <utility>
#include <vector>

#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/thread_holds.hpp"

namespace libzel {
namespace {

using MutexGetter = std::mutex &(*)();

// Filled while the library loads, read-only after; never destroyed, as a
// fork may come while the process exits. Always taken in this order.
std::vector<MutexGetter> &LongHeld() {
    static auto &mutexes = *new std::vector<MutexGetter>;
    return mutexes;
}

// Whether this thread holds every long-held mutex for the fork it makes.
thread_local bool held_for_fork = false;

void LetGo(std::size_t count) noexcept {
    while (count > 0) LongHeld()[--count]().unlock();
}

// A fork that the host did not announce takes them here, with whatever
// lock the forking thread holds: their holders never wait for one.
void TakeUnlessTaken() {
    if (held_for_fork) return;
    for (MutexGetter mutex : LongHeld()) mutex().lock();
    held_for_fork = true;
}

void LetGoAfterFork() noexcept {
    if (!std::exchange(held_for_fork, false)) return;
    LetGo(LongHeld().size());
}

// The mutexes taken so far, let go of unless kept for the fork: also when
// the thread is parked as it takes the host lock back.
class Taken {
  public:
    Taken() = default;
    Taken(const Taken &) = delete;
    Taken &operator=(const Taken &) = delete;
    ~Taken() { Release(this); }

    // Takes them in order while each is free; false at the first one busy.
    bool TakeFree() {
        const auto &mutexes = LongHeld();
        while (count_ < mutexes.size() && mutexes[count_]().try_lock()) ++count_;
        return count_ == mutexes.size();
    }
    // Waits for the rest, in order.
    void TakeRest() {
        const auto &mutexes = LongHeld();
        for (; count_ < mutexes.size(); ++count_) mutexes[count_]().lock();
    }
    void Keep() noexcept { count_ = 0; }

  private:
    static void Release(void *taken) noexcept {
        auto &self = *static_cast<Taken *>(taken);
        LetGo(std::exchange(self.count_, 0));
    }

    std::size_t count_ = 0;
    const ThreadHold hold_{&Release, this};
};

}  // namespace

void TakeLongHeldMutexesForFork() {
    if (held_for_fork) return;
    Taken taken;
    if (!taken.TakeFree()) {
        // A holder may hold one for seconds; the host's other threads run
        // meanwhile, and none of them waits for these with the host lock.
        const BlockingWait wait;
        taken.TakeRest();
    }
    taken.Keep();
    held_for_fork = true;
}

void LetGoLongHeldMutexesAfterFork() noexcept { LetGoAfterFork(); }

namespace detail {

bool RegisterLongHeldMutex(MutexGetter mutex) {
    LongHeld().push_back(mutex);
    // Their holders take no mutex that another fork hook takes: the order of
    // these hooks among the others does not matter.
    static const bool hooks = pthread_atfork(&TakeUnlessTaken, &LetGoAfterFork, &LetGoAfterFork) == 0;
    return hooks;
}

}  // namespace detail
}  // namespace libzel
