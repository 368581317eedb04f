// The process-wide state, built in this order when the library loads and
// destroyed in reverse at unload: one translation unit fixes the order.
#include <pthread.h>

#include <random>
#include <utility>

#include "libzel/process/log.hpp"
#include "libzel/process/settings.hpp"
#include "libzel/process/thread_pool.hpp"

namespace libzel {
namespace {

std::size_t DetectHardwareThreads() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

// The message channels are built before the pool starts its workers.
std::size_t PoolSizeAfterChannels() {
    FlushPendingOutputs();
    return HardwareThreads;
}

std::uint32_t RandomDeviceSeed() {
    std::random_device device;
    return device();
}

}  // namespace

const std::size_t HardwareThreads = DetectHardwareThreads();
// Never destroyed: at exit a daemon thread's jobs may still wait for a
// service, and the exit neither waits for them nor runs the jobs queued
// after them. The workers end with the process. A process near its thread
// limit still loads, with the workers that start.
ThreadPool &GlobalThreadPool = *new ThreadPool(PoolSizeAfterChannels(), ThreadPool::AsManyAsStart{});
std::atomic<std::size_t> NumThreads{HardwareThreads};
Pcg32 GlobalRandomEngine(RandomDeviceSeed());
PrintOptions GlobalPrintOptions;

namespace {

// Set in the child of a fork(), until its pool has started again.
bool pool_forgotten = false;

// fork() copies only the forking thread. The pool's mutex (which also guards
// its sizing) is held across it, so the child never finds it locked by a
// thread it does not have; the child then forgets the parent's workers, or a
// parallel loop would wait for them forever and unloading would join threads
// that do not exist.
void LockPoolForFork() { GlobalThreadPool.LockForFork(); }
void UnlockPoolInParent() { GlobalThreadPool.UnlockAfterFork(); }
void ForgetPoolInChild() {
    GlobalThreadPool.ForgetWorkersAfterFork();
    pool_forgotten = true;
}

const bool fork_handlers_installed =
    pthread_atfork(&LockPoolForFork, &UnlockPoolInParent, &ForgetPoolInChild) == 0;

}  // namespace

void RestartPoolAfterFork() {
    (void)fork_handlers_installed;
    if (std::exchange(pool_forgotten, false)) GlobalThreadPool.Resize(GlobalThreadPool.own_size());
}

void SetNumThreads(std::uint32_t num_threads) {
    // n - 1 < HardwareThreads in unsigned arithmetic: 0 wraps to the largest value.
    const std::uint64_t n = num_threads;
    const std::size_t limit = (n - 1 < HardwareThreads) ? static_cast<std::size_t>(n) : HardwareThreads;
    NumThreads.store(limit, std::memory_order_relaxed);
    GlobalThreadPool.Resize(limit);
}

void SetSeed(std::uint32_t seed) { GlobalRandomEngine.Seed(seed); }

}  // namespace libzel
