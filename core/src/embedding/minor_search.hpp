// The one unit that includes minorminer's search, which builds only as C++17:
// this interface keeps to what both standards read.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace libzel::detail {

// What ends a search before its own criteria do: the time limit of the whole
// attempt, set-up included, and a stop that Ctrl+C sets.
struct MinorSearchStop {
    std::chrono::steady_clock::time_point deadline;
    std::atomic<bool> cancelled{false};
};

// Chains of the source nodes, empty when the search found nothing, could not
// start or was stopped; std::system_error when it could not start a thread
// of its own.
std::vector<std::vector<int>> RunMinorSearch(const std::vector<std::pair<std::uint32_t, std::uint32_t>> &source,
                                             const std::pair<std::uint32_t, std::uint32_t> *target,
                                             std::size_t target_count, const MinorSearchStop &stop, int threads);

}  // namespace libzel::detail
