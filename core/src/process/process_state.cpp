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
// after them. The workers end with the process.
ThreadPool &GlobalThreadPool = *new ThreadPool(PoolSizeAfterChannels());
std::size_t NumThreads = HardwareThreads;
Pcg32 GlobalRandomEngine(RandomDeviceSeed());
PrintOptions GlobalPrintOptions;

namespace {

// The worker count of the parent, kept by the child until its pool restarts.
std::size_t workers_before_fork = 0;

// Runs in the child of every fork(), before anything else there: the
// parent's worker threads were not copied, so a parallel loop would wait for
// them forever and unloading would join threads that do not exist.
void ForgetPoolInForkedChild() {
    workers_before_fork = GlobalThreadPool.worker_count();
    GlobalThreadPool.ForgetWorkersAfterFork();
}

const bool fork_handler_installed = pthread_atfork(nullptr, nullptr, &ForgetPoolInForkedChild) == 0;

}  // namespace

void RestartPoolAfterFork() {
    (void)fork_handler_installed;
    const std::size_t workers = std::exchange(workers_before_fork, 0);
    if (workers != 0) GlobalThreadPool.Resize(workers);
}

void SetNumThreads(std::uint32_t num_threads) {
    // n - 1 < HardwareThreads in unsigned arithmetic: 0 wraps to the largest value.
    const std::uint64_t n = num_threads;
    NumThreads = (n - 1 < HardwareThreads) ? static_cast<std::size_t>(n) : HardwareThreads;
    GlobalThreadPool.Resize(NumThreads);
}

void SetSeed(std::uint32_t seed) { GlobalRandomEngine.Seed(seed); }

}  // namespace libzel
