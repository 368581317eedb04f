#include "libzel/process/job_stop.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace libzel::detail {
namespace {

TEST(JobStop, AThreadWithoutAJobIsNeverStopped) {
    EXPECT_FALSE(JobStopRequested());
    StopJobsOfEnclosingCalls();  // nothing to stop
    EXPECT_FALSE(JobStopRequested());
}

// A call made inside another call's job: its jobs stop with either call, and
// an interruption that one of them sees stops both calls' jobs.
TEST(JobStop, NestedJobsStopWithEitherCall) {
    std::atomic<bool> outer_stop{false};
    std::atomic<bool> inner_stop{false};
    const JobStopScope outer(outer_stop);
    {
        const JobStopScope inner(inner_stop);
        EXPECT_FALSE(JobStopRequested());
        outer_stop = true;
        EXPECT_TRUE(JobStopRequested());
        outer_stop = false;
        StopJobsOfEnclosingCalls();
        EXPECT_TRUE(inner_stop);
        EXPECT_TRUE(outer_stop);
    }
    outer_stop = false;
    EXPECT_FALSE(JobStopRequested());  // the inner call's stop went with its scope
}

// A job on the calling thread sets its call's stop when a wait of its own
// sees an interruption, but does not obey it; a job of an enclosing call
// that obeys its stop still ends there.
TEST(JobStop, AJobThatSetsItsCallsStopDoesNotObeyIt) {
    std::atomic<bool> outer_stop{false};
    std::atomic<bool> call_stop{false};
    const JobStopScope outer(outer_stop);
    {
        const JobStopScope job(call_stop, JobStopRole::sets);
        StopJobsOfEnclosingCalls();
        EXPECT_TRUE(call_stop);
        EXPECT_TRUE(outer_stop);
        outer_stop = false;
        EXPECT_FALSE(JobStopRequested());
        outer_stop = true;
        EXPECT_TRUE(JobStopRequested());
    }
}

}  // namespace
}  // namespace libzel::detail
