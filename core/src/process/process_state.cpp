// The process-wide state, built in this order when the library loads and
// destroyed in reverse at unload: one translation unit fixes the order.
#include <random>

#include "libzel/process/log.hpp"
#include "libzel/process/settings.hpp"
#include "libzel/process/thread_pool.hpp"

namespace libzel {
namespace {

std::size_t DetectHardwareThreads() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

// The message channels are built before the pool, so they are destroyed
// after it at unload and a worker never logs into a destroyed channel.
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
ThreadPool GlobalThreadPool(PoolSizeAfterChannels());
std::size_t NumThreads = HardwareThreads;
Pcg32 GlobalRandomEngine(RandomDeviceSeed());
PrintOptions GlobalPrintOptions;

void SetNumThreads(std::uint32_t num_threads) {
    // n - 1 < HardwareThreads in unsigned arithmetic: 0 wraps to the largest value.
    const std::uint64_t n = num_threads;
    NumThreads = (n - 1 < HardwareThreads) ? static_cast<std::size_t>(n) : HardwareThreads;
    GlobalThreadPool.Resize(NumThreads);
}

void SetSeed(std::uint32_t seed) { GlobalRandomEngine.Seed(seed); }

}  // namespace libzel
