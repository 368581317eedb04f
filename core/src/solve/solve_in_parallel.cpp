/*
 * Logs the failures of one parallel job: an empty count means that no solve succeeded, a smaller
 * count logs the difference, and a full count logs nothing.
 */
#include "libzel/solve/solve_in_parallel.hpp"

namespace libzel::detail {

void LogParallelFailures(std::size_t job, std::uint64_t num_solves, std::optional<std::uint64_t> succeeded) {
    if (!succeeded) {
        Log(LogLevel::error, Format("parallel {}: all solves failed. None will be put in the result.", job));
        return;
    }
    if (*succeeded < num_solves)
        Log(LogLevel::error, Format("parallel {}: {} cases out of {} tries failed", job, num_solves - *succeeded,
                                    num_solves));
}

}  // namespace libzel::detail
