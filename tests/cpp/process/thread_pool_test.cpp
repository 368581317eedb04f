#include "libzel/process/thread_pool.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "libzel/process/settings.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace libzel {
namespace {

using Range = std::pair<std::uint64_t, std::uint64_t>;

struct Recorder {
    std::mutex mutex;
    std::vector<Range> ranges;
    std::vector<bool> on_caller;
    std::thread::id caller = std::this_thread::get_id();

    auto Body() {
        return [this](std::uint64_t b, std::uint64_t e) {
            std::lock_guard lock(mutex);
            ranges.emplace_back(b, e);
            on_caller.push_back(std::this_thread::get_id() == caller);
        };
    }
};

TEST(ThreadPool, EmptyRangeCallsBodyOnceOnCaller) {
    ThreadPool pool(4);
    Recorder rec;
    pool.ParallelFor<std::uint64_t>(5, 5, 4, rec.Body());
    ASSERT_EQ(rec.ranges.size(), 1u);
    EXPECT_EQ(rec.ranges[0], Range(5, 5));
    EXPECT_TRUE(rec.on_caller[0]);
}

TEST(ThreadPool, SplitsWithCallerTakingLastChunk) {
    ThreadPool pool(4);
    Recorder rec;
    pool.ParallelFor<std::uint64_t>(0, 10, 4, rec.Body());
    std::sort(rec.ranges.begin(), rec.ranges.end());
    EXPECT_EQ(rec.ranges, (std::vector<Range>{{0, 3}, {3, 5}, {5, 7}, {7, 10}}));
}

TEST(ThreadPool, ChunkCountCappedByRangeLength) {
    ThreadPool pool(8);
    Recorder rec;
    pool.ParallelFor<std::uint64_t>(0, 3, 8, rec.Body());
    std::sort(rec.ranges.begin(), rec.ranges.end());
    EXPECT_EQ(rec.ranges, (std::vector<Range>{{0, 1}, {1, 2}, {2, 3}}));
}

TEST(ThreadPool, SubmitRangeWithDefaultChunkCountUsesWorkers) {
    ThreadPool pool(4);
    std::mutex mutex;
    std::vector<Range> ranges;
    auto futures = pool.SubmitRange<int, std::uint64_t>(
        0, 10,
        [&](std::uint64_t b, std::uint64_t e) {
            std::lock_guard lock(mutex);
            ranges.emplace_back(b, e);
        },
        0);
    detail::WaitAll(futures);
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, (std::vector<Range>{{0, 3}, {3, 6}, {6, 8}, {8, 10}}));
}

TEST(ThreadPool, OneWorkerRunsPoolChunksInOrderBesideCaller) {
    ThreadPool pool(1);
    Recorder rec;
    pool.ParallelFor<std::uint64_t>(0, 100, 4, rec.Body());
    std::vector<Range> pool_chunks;
    for (std::size_t i = 0; i < rec.ranges.size(); ++i) {
        if (!rec.on_caller[i]) pool_chunks.push_back(rec.ranges[i]);
        else EXPECT_EQ(rec.ranges[i], Range(75, 100));
    }
    EXPECT_EQ(pool_chunks, (std::vector<Range>{{0, 25}, {25, 50}, {50, 75}}));
}

TEST(ThreadPool, NestedLoopOnWorkerRunsSerially) {
    ThreadPool pool(4);
    std::atomic<int> inner_calls{0};
    std::atomic<bool> all_serial{true};
    pool.ParallelFor<std::uint64_t>(0, 4, 4, [&](std::uint64_t, std::uint64_t) {
        if (!pool.IsWorkerThread()) return;
        auto id = std::this_thread::get_id();
        pool.ParallelFor<std::uint64_t>(0, 1000, 8, [&](std::uint64_t b, std::uint64_t e) {
            ++inner_calls;
            if (std::this_thread::get_id() != id || b != 0 || e != 1000) all_serial = false;
        });
    });
    EXPECT_EQ(inner_calls.load(), 3);
    EXPECT_TRUE(all_serial.load());
}

TEST(ThreadPool, CollectReturnsChunkOrderWithCallerLast) {
    ThreadPool pool(4);
    auto values = pool.ParallelCollect<std::uint64_t>(0, 10, 4, [](std::uint64_t b, std::uint64_t e) {
        return std::vector<std::uint64_t>{b, e};
    });
    EXPECT_EQ(values, (std::vector<std::vector<std::uint64_t>>{{0, 3}, {3, 5}, {5, 7}, {7, 10}}));
}

TEST(ThreadPool, CollectSerialGivesOneValue) {
    ThreadPool pool(4);
    auto values = pool.ParallelCollect<std::uint32_t>(0, 10, 1, [](std::uint32_t b, std::uint32_t e) { return e - b; });
    EXPECT_EQ(values, std::vector<std::uint32_t>{10});
}

TEST(ThreadPool, FailingChunkRethrownAfterAllChunksFinish) {
    ThreadPool pool(4);
    std::atomic<bool> slow_finished{false};
    std::atomic<bool> caller_finished{false};
    try {
        pool.ParallelFor<std::uint64_t>(0, 10, 4, [&](std::uint64_t b, std::uint64_t) {
            if (b == 0) throw std::out_of_range("first chunk");
            if (b == 3) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                slow_finished = true;
            }
            if (b == 7) caller_finished = true;
        });
        FAIL() << "no exception";
    } catch (const std::out_of_range &e) {
        EXPECT_STREQ(e.what(), "first chunk");
    }
    EXPECT_TRUE(slow_finished.load());
    EXPECT_TRUE(caller_finished.load());
}

TEST(ThreadPool, CallersOwnFailureWins) {
    ThreadPool pool(4);
    try {
        pool.ParallelFor<std::uint64_t>(0, 10, 4, [&](std::uint64_t b, std::uint64_t) {
            if (b == 0) throw std::out_of_range("pool chunk");
            if (b == 7) throw std::invalid_argument("caller chunk");
        });
        FAIL() << "no exception";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "caller chunk");
    }
}

TEST(ThreadPool, ResizeWaitsForQueuedTasks) {
    ThreadPool pool(2);
    std::atomic<int> done{0};
    std::vector<ThreadPool::Task> tasks;
    for (int i = 0; i < 8; ++i) {
        tasks.emplace_back([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ++done;
        });
    }
    pool.SubmitTasks(tasks);
    pool.Resize(3);
    EXPECT_EQ(done.load(), 8);
    EXPECT_EQ(pool.worker_count(), 3u);
}

// A task that runs until it is let go keeps its worker busy throughout.
TEST(ThreadPool, GrowLeavesRunningTasksAndRunsQueuedOnesOnNewWorkers) {
    ThreadPool pool(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> blocker_started;
    std::atomic<int> done{0};
    std::vector<ThreadPool::Task> tasks;
    tasks.emplace_back([&blocker_started, released] {
        blocker_started.set_value();
        released.wait();
    });
    pool.SubmitTasks(tasks);
    blocker_started.get_future().wait();
    pool.Grow(3);
    EXPECT_EQ(pool.worker_count(), 3u);
    std::vector<ThreadPool::Task> more;
    for (int i = 0; i < 4; ++i) more.emplace_back([&] { ++done; });
    pool.SubmitTasks(more);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (done.load() < 4 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(done.load(), 4);  // while the first worker is still held
    release.set_value();
    pool.Resize(1);
    EXPECT_EQ(pool.worker_count(), 1u);
}

// Waits up to 10 s for `done`; a hang shows as a failed expectation.
template <typename Predicate>
bool WaitFor(Predicate done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// A task inside a host call that waits for work another thread submits:
// with every worker inside one, the work runs on a spare.
TEST(ThreadPool, WorkSubmittedWhileEveryWorkerIsInsideAHostCallRuns) {
    ThreadPool pool(2);
    std::atomic<int> inner_done{0};
    std::atomic<int> outer_done{0};
    std::vector<ThreadPool::Task> outer;
    for (int i = 0; i < 2; ++i) {
        outer.emplace_back([&] {
            {
                ThreadPool::HostCall host(pool);
                std::thread submitter([&] {
                    std::vector<ThreadPool::Task> inner;
                    inner.emplace_back([&] { ++inner_done; });
                    pool.SubmitTasks(inner);
                });
                submitter.join();
                WaitFor([&] { return inner_done.load() == 2; });
            }
            ++outer_done;
        });
    }
    pool.SubmitTasks(outer);
    EXPECT_TRUE(WaitFor([&] { return outer_done.load() == 2; }));
    EXPECT_EQ(inner_done.load(), 2);
    pool.Resize(2);  // the spares have ended or end now: no hang
    EXPECT_EQ(pool.worker_count(), 2u);
}

// A task that stays inside a host call neither holds up a resize nor takes
// another task after it; the pool runs new work on its new workers.
TEST(ThreadPool, ResizeLeavesAWorkerInsideAHostCall) {
    ThreadPool pool(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> entered;
    std::atomic<bool> left{false};
    std::vector<ThreadPool::Task> tasks;
    tasks.emplace_back([&pool, &entered, &left, released] {
        {
            ThreadPool::HostCall host(pool);
            entered.set_value();
            released.wait();
        }
        left = true;
    });
    pool.SubmitTasks(tasks);
    entered.get_future().wait();
    pool.Resize(2);
    EXPECT_EQ(pool.worker_count(), 2u);
    std::atomic<int> done{0};
    std::vector<ThreadPool::Task> more;
    for (int i = 0; i < 4; ++i) more.emplace_back([&] { ++done; });
    pool.SubmitTasks(more);
    EXPECT_TRUE(WaitFor([&] { return done.load() == 4; }));
    release.set_value();
    // Out of the host call, the worker is waited for again.
    EXPECT_TRUE(WaitFor([&] { return left.load(); }));
    pool.Resize(1);
    EXPECT_EQ(pool.worker_count(), 1u);
}

// Host calls off the pool's workers, and nested ones, change nothing.
TEST(ThreadPool, HostCallsOffTheWorkersAndNestedOnesAreHarmless) {
    ThreadPool pool(1);
    { ThreadPool::HostCall off_the_pool(pool); }
    std::atomic<bool> ran{false};
    std::vector<ThreadPool::Task> tasks;
    tasks.emplace_back([&] {
        {
            ThreadPool::HostCall outer(pool);
            ThreadPool::HostCall nested(pool);
        }
        ran = true;
    });
    pool.SubmitTasks(tasks);
    EXPECT_TRUE(WaitFor([&] { return ran.load(); }));
    pool.Resize(1);  // a miscounted host call would hold this up for good
}

TEST(ThreadPool, GrowToFewerOrEqualWorkersChangesNothing) {
    ThreadPool pool(2);
    pool.Grow(2);
    pool.Grow(1);
    EXPECT_EQ(pool.worker_count(), 2u);
}

TEST(ThreadPool, FailedGrowKeepsStartedWorkers) {
    ThreadPool pool(1);
    auto saved = ThreadPool::thread_starter;
    ThreadPool::thread_starter = [](std::function<void(std::stop_token)> loop, std::size_t index) {
        if (index == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::jthread(std::move(loop));
    };
    EXPECT_THROW(pool.Grow(4), std::system_error);
    ThreadPool::thread_starter = saved;
    EXPECT_EQ(pool.worker_count(), 2u);
    Recorder rec;
    pool.ParallelFor<std::uint64_t>(0, 10, 2, rec.Body());
    EXPECT_EQ(rec.ranges.size(), 2u);
    pool.Resize(1);  // the busy count matches the workers that run: no hang
    EXPECT_EQ(pool.worker_count(), 1u);
}

TEST(ThreadPool, ResizeToSameCountReplacesWorkers) {
    ThreadPool pool(2);
    std::atomic<int> starts{0};
    pool.Resize(2, [&](std::size_t) { ++starts; });
    pool.Resize(2, [&](std::size_t) { ++starts; });
    // Every start hook call happens before a worker waits; a further resize
    // waits for that, so the count is settled here.
    pool.Resize(2);
    EXPECT_EQ(starts.load(), 4);
}

TEST(ThreadPool, PlainTaskExceptionIsDropped) {
    ThreadPool pool(1);
    std::atomic<bool> ran_after{false};
    std::vector<ThreadPool::Task> tasks;
    tasks.emplace_back([] { throw std::runtime_error("dropped"); });
    tasks.emplace_back([&] { ran_after = true; });
    pool.SubmitTasks(tasks);
    pool.Resize(1);
    EXPECT_TRUE(ran_after.load());
}

TEST(ThreadPool, FailedThreadStartKeepsStartedWorkersUsable) {
    ThreadPool pool(2);
    auto saved = ThreadPool::thread_starter;
    ThreadPool::thread_starter = [](std::function<void(std::stop_token)> loop, std::size_t index) {
        if (index == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::jthread(std::move(loop));
    };
    EXPECT_THROW(pool.Resize(4), std::system_error);
    ThreadPool::thread_starter = saved;
    EXPECT_EQ(pool.worker_count(), 2u);
    // The busy count matches the workers that run: resizing again must not hang.
    Recorder rec;
    pool.ParallelFor<std::uint64_t>(0, 10, 3, rec.Body());
    EXPECT_EQ(rec.ranges.size(), 3u);
    pool.Resize(1);
    EXPECT_EQ(pool.worker_count(), 1u);
}

TEST(ThreadPool, NoWorkerStartedRunsLoopsSeriallyAndKeepsTasksForTheNextStart) {
    ThreadPool pool(2);
    auto saved = ThreadPool::thread_starter;
    ThreadPool::thread_starter = [](std::function<void(std::stop_token)>, std::size_t) -> std::jthread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    EXPECT_THROW(pool.Resize(3), std::system_error);
    ThreadPool::thread_starter = saved;
    EXPECT_EQ(pool.worker_count(), 0u);

    Recorder rec;
    pool.ParallelFor<std::uint64_t>(0, 10, 4, rec.Body());
    EXPECT_EQ(rec.ranges, (std::vector<Range>{{0, 10}}));
    EXPECT_TRUE(rec.on_caller[0]);

    // The default chunk count of a pool without workers is one chunk, which
    // waits in the queue (and does not hold up a resize) until workers start.
    std::atomic<int> ran{0};
    auto futures = pool.SubmitRange<int, std::uint64_t>(0, 10, [&](std::uint64_t, std::uint64_t) { ++ran; }, 0);
    ASSERT_EQ(futures.size(), 1u);
    pool.Resize(2);
    detail::WaitAll(futures);
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(pool.worker_count(), 2u);
}

// The child of a fork has none of the parent's worker threads: its loops must
// run (serially) instead of waiting for them, its pool must start again, and
// unloading must not join threads that do not exist.
TEST(ThreadPool, ForkedChildRunsLoopsAndExitsCleanly) {
    const std::size_t parent_workers = GlobalThreadPool.worker_count();
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        alarm(20);  // a hang fails the test instead of stalling it
        int code = 0;
        std::atomic<int> calls{0};
        GlobalThreadPool.ParallelFor<std::uint64_t>(0, 100, 4, [&](std::uint64_t, std::uint64_t) { ++calls; });
        if (GlobalThreadPool.worker_count() != 0 || calls.load() != 1) code = 2;
        RestartPoolAfterFork();
        if (GlobalThreadPool.worker_count() != parent_workers) code = 3;
        calls = 0;
        GlobalThreadPool.ParallelFor<std::uint64_t>(0, 100, 2, [&](std::uint64_t, std::uint64_t) { ++calls; });
        if (calls.load() != 2) code = 4;
        std::exit(code);  // runs the static destructors
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace libzel
