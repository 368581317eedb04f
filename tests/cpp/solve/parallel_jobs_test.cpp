#include "libzel/solve/parallel_jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../poly/pool_scope.hpp"

namespace libzel::testing {
namespace {

TEST(BroadcastToJobs, OneValueRepeatsAndOtherLengthsFail) {
    EXPECT_EQ(detail::BroadcastToJobs(std::vector<int>{7}, 3, "m"), (std::vector<int>{7, 7, 7}));
    EXPECT_EQ(detail::BroadcastToJobs(std::vector<int>{1, 2, 3}, 3, "m"), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(detail::BroadcastToJobs(std::vector<int>{4}, 1, "m"), (std::vector<int>{4}));
    for (std::vector<int> bad : {std::vector<int>{}, std::vector<int>{1, 2}}) {
        try {
            detail::BroadcastToJobs(bad, 3, detail::JobLengthMessage("num_solves"));
            ADD_FAILURE();
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), "num_solves must have the same length as that of the model or client");
        }
    }
}

struct PoolCase {
    std::int32_t concurrency;
    std::size_t jobs;
    std::size_t current;
    std::optional<std::size_t> workers;
};

TEST(PoolSizeForCall, GrowsForJobsWithinABoundAndSetsAGivenConcurrency) {
    const std::size_t cap = 4 * HardwareThreads;
    const std::vector<PoolCase> cases = {
        {0, 3, 8, std::nullopt},    {0, 8, 8, std::nullopt}, {0, 20, 8, std::min<std::size_t>(20, cap)},
        {0, 100000, 8, cap},        {2, 3, 8, 2},            {8, 3, 8, std::nullopt},
        {16, 1, 8, 16},
    };
    for (const auto &c : cases) {
        auto got = detail::PoolSizeForCall(c.concurrency, c.jobs, c.current);
        if (c.workers && *c.workers <= c.current && c.concurrency == 0) {
            EXPECT_EQ(got, std::nullopt);
        } else {
            EXPECT_EQ(got, c.workers) << c.concurrency << " " << c.jobs << " " << c.current;
        }
    }
    EXPECT_THROW(detail::PoolSizeForCall(-1, 3, 8), std::invalid_argument);
}

TEST(PoolJobs, ValueAndExceptionReachTheFuture) {
    ScopedThreads threads(2);
    auto value = detail::SubmitPoolJob(GlobalThreadPool, [] { return std::string("done"); });
    auto failure = detail::SubmitPoolJob(GlobalThreadPool, []() -> int { throw std::invalid_argument("bad"); });
    EXPECT_FALSE(detail::IsDeferred(value));
    EXPECT_EQ(value.get(), "done");
    EXPECT_THROW(failure.get(), std::invalid_argument);
}

TEST(PoolJobs, DeferredJobRunsOnTheTakingThreadOnlyWhenTaken) {
    std::atomic<int> runs = 0;
    std::thread::id ran_on;
    auto job = detail::MakeDeferredJob([&] {
        ++runs;
        ran_on = std::this_thread::get_id();
        return 5;
    });
    EXPECT_TRUE(detail::IsDeferred(job));
    detail::WaitIfRunning(job);  // a deferred job is left alone
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(job.get(), 5);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    { auto dropped = detail::MakeDeferredJob([&] { return ++runs; }); }
    EXPECT_EQ(runs, 1);
}

TEST(PoolJobs, WaitIfRunningWaitsForTheJob) {
    ScopedThreads threads(2);
    std::atomic<bool> finished = false;
    auto job = detail::SubmitPoolJob(GlobalThreadPool, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        finished = true;
        return 0;
    });
    detail::WaitIfRunning(job);
    EXPECT_TRUE(finished);
    EXPECT_TRUE(job.valid());
    job.get();
    detail::WaitIfRunning(job);  // taken: nothing to wait for
}

}  // namespace
}  // namespace libzel::testing
