#include "libzel/solve/parallel_jobs.hpp"

#include <algorithm>

namespace libzel::detail {

std::string JobLengthMessage(std::string_view argument) {
    return std::string(argument) + " must have the same length as that of the model or client";
}

void CheckConcurrency(std::int32_t concurrency) {
    if (concurrency < 0) throw std::invalid_argument("concurrency must be greater than or equal to 0");
}

std::optional<std::size_t> PoolSizeForCall(std::int32_t concurrency, std::size_t jobs, std::size_t current) {
    CheckConcurrency(concurrency);
    if (concurrency > 0) {
        const auto wanted = static_cast<std::size_t>(concurrency);
        return wanted == current ? std::nullopt : std::optional<std::size_t>(wanted);
    }
    const std::size_t wanted = std::min(jobs, 4 * HardwareThreads);
    return current < wanted ? std::optional<std::size_t>(wanted) : std::nullopt;
}

}  // namespace libzel::detail
