// The long-held mutexes that a fork() takes before it forks.
#include "libzel/process/fork_held_mutex.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <utility>

#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/fork_generation.hpp"
#include "libzel/process/thread_holds.hpp"

namespace libzel {
namespace {

using MutexGetter = std::mutex &(*)();

// Filled while the library loads, in place (a fork from another library's
// thread may read it meanwhile), and never destroyed. Always taken in this
// order.
class LongHeldList {
  public:
    void Add(MutexGetter mutex) noexcept {
        const std::size_t n = size_.load(std::memory_order_relaxed);
        // A build that registers more has to make room here first.
        if (n == mutexes_.size()) std::abort();
        mutexes_[n] = mutex;
        size_.store(n + 1, std::memory_order_release);
    }
    std::size_t size() const noexcept { return size_.load(std::memory_order_acquire); }
    std::mutex &operator[](std::size_t i) const noexcept { return mutexes_[i](); }

  private:
    std::array<MutexGetter, 8> mutexes_{};
    std::atomic<std::size_t> size_{0};
};

constinit LongHeldList long_held;

// Whether this thread holds the long-held mutexes for the fork it makes,
// and how many.
thread_local bool held_for_fork = false;
thread_local std::size_t held_count = 0;

// The first `count`, newest first.
void LetGo(std::size_t count) noexcept {
    while (count > 0) long_held[--count].unlock();
}

// A fork that the host did not announce takes them here, with whatever
// lock the forking thread holds: their holders never wait for one.
void TakeUnlessTaken() {
    if (held_for_fork) return;
    const std::size_t count = long_held.size();
    for (std::size_t i = 0; i < count; ++i) long_held[i].lock();
    held_count = count;
    held_for_fork = true;
}

void LetGoAfterFork() noexcept {
    if (!std::exchange(held_for_fork, false)) return;
    LetGo(std::exchange(held_count, 0));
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
        while (count_ < total_ && long_held[count_].try_lock()) ++count_;
        return count_ == total_;
    }
    // Waits for the rest, in order.
    void TakeRest() {
        for (; count_ < total_; ++count_) long_held[count_].lock();
    }
    // Their number, from here on the fork's to let go of.
    std::size_t Keep() noexcept { return std::exchange(count_, 0); }

  private:
    static void Release(void *taken) noexcept {
        auto &self = *static_cast<Taken *>(taken);
        LetGo(std::exchange(self.count_, 0));
    }

    const std::size_t total_ = long_held.size();
    std::size_t count_ = 0;
    const ThreadHold hold_{&Release, this};
};

std::atomic<std::uint64_t> fork_generation{0};

[[maybe_unused]] const bool generation_counted =
    pthread_atfork(nullptr, nullptr, [] { fork_generation.fetch_add(1, std::memory_order_relaxed); }) == 0;

}  // namespace

std::uint64_t ForkGeneration() noexcept { return fork_generation.load(std::memory_order_relaxed); }

void TakeLongHeldMutexesForFork() {
    if (held_for_fork) return;
    Taken taken;
    if (!taken.TakeFree()) {
        // A holder may hold one for seconds; the host's other threads run
        // meanwhile, and none of them waits for these with the host lock.
        const BlockingWait wait;
        taken.TakeRest();
    }
    held_count = taken.Keep();
    held_for_fork = true;
}

void LetGoLongHeldMutexesAfterFork() noexcept { LetGoAfterFork(); }

namespace detail {

bool RegisterLongHeldMutex(MutexGetter mutex) {
    long_held.Add(mutex);
    // Their holders take no mutex that another fork hook takes: the order of
    // these hooks among the others does not matter.
    static const bool hooks = pthread_atfork(&TakeUnlessTaken, &LetGoAfterFork, &LetGoAfterFork) == 0;
    return hooks;
}

}  // namespace detail
}  // namespace libzel
