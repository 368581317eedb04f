#include "libzel/solve/solve_in_parallel.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace libzel {
namespace {

std::vector<bool> AbandonedOf(const detail::FailedJobs &failed, std::size_t jobs) {
    std::vector<bool> abandoned;
    for (std::size_t i = 0; i < jobs; ++i) abandoned.push_back(failed.Abandons(i));
    return abandoned;
}

// Only the jobs after the lowest failed one are given up, whatever order the
// failures come in, so the failure the call raises is always a real one.
TEST(FailedJobs, GivesUpOnlyTheJobsAfterTheLowestFailure) {
    detail::FailedJobs failed;
    EXPECT_EQ(AbandonedOf(failed, 5), (std::vector<bool>{false, false, false, false, false}));
    failed.JobFailed(3);
    EXPECT_EQ(AbandonedOf(failed, 5), (std::vector<bool>{false, false, false, false, true}));
    failed.JobFailed(1);
    failed.JobFailed(4);
    EXPECT_EQ(AbandonedOf(failed, 5), (std::vector<bool>{false, false, true, true, true}));
    failed.CallFailed();
    EXPECT_EQ(AbandonedOf(failed, 5), (std::vector<bool>{true, true, true, true, true}));
}

}  // namespace
}  // namespace libzel
