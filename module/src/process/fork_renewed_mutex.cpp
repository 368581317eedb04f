/*
 * Counts, in each child, the forks made since this code was loaded, so ForkRenewedMutex::Lock can
 * spot a mutex built before one.
 */
#include "process/fork_renewed_mutex.hpp"

#include <pthread.h>

#include <atomic>

namespace vantrel {
namespace {

std::atomic<std::uint64_t> generation{0};

// Only the child's handler is set, so the parent's number stays: a child of generation 0 reads 1,
// its own child 2.
[[maybe_unused]] const bool counted =
    pthread_atfork(nullptr, nullptr, [] { generation.fetch_add(1, std::memory_order_relaxed); }) == 0;

}  // namespace

std::uint64_t ForkGeneration() noexcept { return generation.load(std::memory_order_relaxed); }

}  // namespace vantrel
