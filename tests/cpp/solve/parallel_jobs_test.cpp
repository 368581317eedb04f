#include "libzel/solve/parallel_jobs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../poly/pool_scope.hpp"
#include "libzel/process/settings.hpp"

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

struct LimitCase {
    std::int32_t concurrency;
    std::size_t jobs;
    std::size_t limit;
};

TEST(JobLimitForCall, IsTheConcurrencyOrOnePerJob) {
    const std::vector<LimitCase> cases = {
        {0, 3, 3}, {0, 1, 1}, {0, 0, 1}, {0, 100000, 100000}, {2, 3, 2}, {8, 3, 8}, {16, 1, 16},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(detail::JobLimitForCall(c.concurrency, c.jobs), c.limit) << c.concurrency << " " << c.jobs;
    }
    try {
        detail::JobLimitForCall(-1, 3);
        ADD_FAILURE();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "concurrency must be greater than or equal to 0");
    }
}

// Jobs that record how many of them run at once, and on which threads.
struct Overlap {
    std::mutex mutex;
    std::vector<int> started;
    int running = 0;
    int most = 0;
    std::vector<bool> on_pool;

    auto Job(int i, std::chrono::milliseconds pause = std::chrono::milliseconds(5)) {
        return [this, i, pause] {
            {
                std::lock_guard lock(mutex);
                started.push_back(i);
                on_pool.push_back(GlobalThreadPool.IsWorkerThread());
                most = std::max(most, ++running);
            }
            std::this_thread::sleep_for(pause);
            std::lock_guard lock(mutex);
            --running;
            return i;
        };
    }
};

// The call keeps to its limit and starts every job on the pool (in order,
// though two workers may take two of them in either order).
TEST(JobGate, KeepsToItsLimitAndStartsEveryHeldJob) {
    ScopedThreads threads(4);
    auto gate = std::make_shared<detail::JobGate>(GlobalThreadPool, 2, 8);
    Overlap overlap;
    std::vector<std::future<int>> jobs;
    for (int i = 0; i < 8; ++i) jobs.push_back(detail::SubmitGatedJob(gate, i, overlap.Job(i)));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(jobs[i].get(), i);
    EXPECT_EQ(overlap.most, 2);
    std::vector<int> sorted = overlap.started;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(overlap.on_pool, std::vector<bool>(8, true));
}

// Jobs that wait in the pool's queue behind other work: the caller takes the
// one it wants back and runs it; a held one or a running one is not taken.
TEST(JobGate, AJobQueuedBehindOtherWorkRunsOnTheCaller) {
    ScopedThreads threads(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    auto blocker = detail::SubmitPoolJob(GlobalThreadPool, [released, &entered] {
        entered.set_value();
        released.wait();
        return 0;
    });
    entered.get_future().wait();
    auto gate = std::make_shared<detail::JobGate>(GlobalThreadPool, 1, 2);
    auto first = detail::SubmitGatedJob(gate, 0, [] { return std::this_thread::get_id(); });
    auto second = detail::SubmitGatedJob(gate, 1, [] { return std::this_thread::get_id(); });
    EXPECT_FALSE(gate->TakeBackQueued(1));  // held back by the limit
    ThreadPool::Task task = gate->TakeBackQueued(0);
    ASSERT_TRUE(task);
    task();
    EXPECT_EQ(first.get(), std::this_thread::get_id());
    // The first job's end sent the second to the pool's queue.
    ThreadPool::Task next = gate->TakeBackQueued(1);
    ASSERT_TRUE(next);
    next();
    EXPECT_EQ(second.get(), std::this_thread::get_id());
    release.set_value();
    blocker.get();
}

// Closing drops every job that no worker has started, held or queued (their
// futures report a broken promise); a running one ends as it would.
TEST(JobGate, ClosingDropsTheJobsNoWorkerStarted) {
    ScopedThreads threads(1);
    auto gate = std::make_shared<detail::JobGate>(GlobalThreadPool, 2, 3);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto entered = std::make_shared<std::promise<void>>();
    auto running = detail::SubmitGatedJob(gate, 0, [released, entered] {
        entered->set_value();
        return released.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    });
    entered->get_future().wait();
    std::atomic<int> ran{0};
    auto queued = detail::SubmitGatedJob(gate, 1, [&ran] { return ++ran; });
    auto held = detail::SubmitGatedJob(gate, 2, [&ran] { return ++ran; });
    gate->Close();
    for (auto *dropped : {&queued, &held}) {
        try {
            dropped->get();
            ADD_FAILURE() << "a dropped job ran";
        } catch (const std::future_error &e) {
            EXPECT_EQ(e.code(), std::future_errc::broken_promise);
        }
    }
    release.set_value();
    EXPECT_TRUE(running.get());
    EXPECT_EQ(ran.load(), 0);
}

TEST(PoolJobs, ValueAndExceptionReachTheFuture) {
    ScopedThreads threads(2);
    auto value = detail::SubmitPoolJob(GlobalThreadPool, [] { return std::string("done"); });
    auto failure = detail::SubmitPoolJob(GlobalThreadPool, []() -> int { throw std::invalid_argument("bad"); });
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
    EXPECT_TRUE(job.valid());
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(job.Take(), 5);
    EXPECT_FALSE(job.valid());
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    { auto dropped = detail::MakeDeferredJob([&] { return ++runs; }); }
    EXPECT_EQ(runs, 1);
    auto failing = detail::MakeDeferredJob([]() -> int { throw std::invalid_argument("bad"); });
    EXPECT_THROW(failing.Take(), std::invalid_argument);
    EXPECT_FALSE(failing.valid());
}

// The job ends only once the caller is in its wait (between two slices).
TEST(PoolJobs, AwaitJobWaitsForTheJob) {
    ScopedThreads threads(2);
    std::atomic<bool> finished = false, waited = false;
    std::atomic<int> slices = 0;
    auto job = detail::SubmitPoolJob(GlobalThreadPool, [&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (slices == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        waited = slices != 0;
        finished = true;
        return 0;
    });
    detail::AwaitJob(job, [&] { ++slices; });
    EXPECT_TRUE(waited) << "the job ended before the caller waited for it";
    EXPECT_TRUE(finished);
    EXPECT_GE(slices, 1);
    EXPECT_TRUE(job.valid());
    job.get();
}

// Overlapping calls, as parallel_solve from two Python threads makes them:
// each has workers of its own while it runs, and gives them back when it
// ends, in whichever order they end.
struct ScopeOrderCase {
    const char *name;
    bool first_ends_first;
};

class PoolSizeScopeOrder : public ::testing::TestWithParam<ScopeOrderCase> {};

TEST_P(PoolSizeScopeOrder, EachCallHasItsWorkersUntilItEnds) {
    ScopedThreads threads(2);
    std::optional<detail::PoolSizeScope> first(std::in_place, GlobalThreadPool, 3);
    EXPECT_EQ(GlobalThreadPool.worker_count(), 3u);
    std::optional<detail::PoolSizeScope> second(std::in_place, GlobalThreadPool, 5);
    EXPECT_EQ(GlobalThreadPool.worker_count(), 8u);
    const bool first_ends_first = GetParam().first_ends_first;
    (first_ends_first ? first : second).reset();
    EXPECT_EQ(GlobalThreadPool.worker_count(), first_ends_first ? 5u : 3u);  // one call still runs
    (first_ends_first ? second : first).reset();
    EXPECT_EQ(GlobalThreadPool.worker_count(), 2u);
}

INSTANTIATE_TEST_SUITE_P(EndOrders, PoolSizeScopeOrder,
                         ::testing::Values(ScopeOrderCase{"FirstEndsFirst", true},
                                           ScopeOrderCase{"LastEndsFirst", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PoolSizeScope, LeavesThePoolAloneWithoutASize) {
    ScopedThreads threads(2);
    {
        detail::PoolSizeScope untouched(GlobalThreadPool, 0);
        EXPECT_EQ(GlobalThreadPool.worker_count(), 2u);
        detail::PoolSizeScope nested(GlobalThreadPool, 4);
        EXPECT_EQ(GlobalThreadPool.worker_count(), 4u);
    }
    EXPECT_EQ(GlobalThreadPool.worker_count(), 2u);
    {
        detail::PoolSizeScope grown(GlobalThreadPool, 6);
        EXPECT_EQ(GlobalThreadPool.worker_count(), 6u);
    }
    EXPECT_EQ(GlobalThreadPool.worker_count(), 2u);
}

// A call that grows the pool leaves another call's running job alone: that
// job may wait for something only the growing caller's thread will do.
TEST(PoolSizeScope, GrowingDoesNotWaitForRunningJobs) {
    ScopedThreads threads(2);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Gives up after a while rather than hang a pool that waits for it.
    auto job = detail::SubmitPoolJob(GlobalThreadPool, [released] {
        return released.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    });
    {
        detail::PoolSizeScope grown(GlobalThreadPool, 4);
        EXPECT_EQ(GlobalThreadPool.worker_count(), 4u);
        release.set_value();
        EXPECT_TRUE(job.get());
    }
    EXPECT_EQ(GlobalThreadPool.worker_count(), 2u);
}

// set_num_threads during a call never takes the call's workers; the size
// last set comes when it has ended.
TEST(PoolSizeScope, SetNumThreadsKeepsTheWorkersOfACall) {
    ScopedThreads threads(4);
    {
        detail::PoolSizeScope fewer(GlobalThreadPool, 2);
        EXPECT_EQ(GlobalThreadPool.worker_count(), 4u);
        SetNumThreads(1);
        EXPECT_EQ(GlobalThreadPool.worker_count(), 2u);
    }
    EXPECT_EQ(GlobalThreadPool.worker_count(), 1u);
    EXPECT_EQ(NumThreads.load(), 1u);
}

TEST(PoolSizeScope, CallsOnSeveralThreadsLeaveTheFirstSize) {
    ScopedThreads threads(2);
    std::vector<std::thread> callers;
    for (std::size_t k = 0; k < 6; ++k) {
        callers.emplace_back([k] {
            detail::PoolSizeScope scope(GlobalThreadPool, 3 + k % 3);
            std::this_thread::sleep_for(std::chrono::milliseconds(5 * ((k * 7) % 4)));
        });
    }
    for (auto &caller : callers) caller.join();
    EXPECT_EQ(GlobalThreadPool.worker_count(), 2u);
}

struct UsableThreadsCase {
    std::size_t limit, workers, cap, expected;
};

class UsableThreadsOnTheCaller : public ::testing::TestWithParam<UsableThreadsCase> {};

TEST_P(UsableThreadsOnTheCaller, IsTheSmallestOfLimitWorkersAndCap) {
    const auto &c = GetParam();
    ScopedThreads threads(c.limit, c.workers);
    EXPECT_EQ(UsableThreads(c.cap), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Limits, UsableThreadsOnTheCaller,
                         ::testing::Values(UsableThreadsCase{4, 4, 16, 4}, UsableThreadsCase{2, 6, 16, 2},
                                           UsableThreadsCase{6, 3, 16, 3}, UsableThreadsCase{8, 8, 5, 5},
                                           UsableThreadsCase{1, 4, 16, 1}));

TEST(UsableThreads, IsOneOnAPoolWorker) {
    ScopedThreads threads(4);
    auto seen = detail::SubmitPoolJob(GlobalThreadPool, [] { return UsableThreads(16); });
    EXPECT_EQ(seen.get(), 1u);
}

}  // namespace
}  // namespace libzel::testing
