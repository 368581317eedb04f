// The one unit that includes minorminer's search, which builds only as C++17:
// this interface keeps to what both standards read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace libzel::detail {

// Chains of the source nodes, empty when the search found nothing or could
// not start; std::system_error when it could not start a thread of its own.
std::vector<std::vector<int>> RunMinorSearch(const std::vector<std::pair<std::uint32_t, std::uint32_t>> &source,
                                             const std::pair<std::uint32_t, std::uint32_t> *target,
                                             std::size_t target_count, double timeout_seconds, int threads);

}  // namespace libzel::detail
