#include "libzel/process/thread_pool.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "libzel/process/log.hpp"
#include "libzel/process/settings.hpp"
#include "libzel/process/thread_start.hpp"
#include "../thread_state.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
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
    auto submitted = pool.SubmitRange<int, std::uint64_t>(
        0, 10,
        [&](std::uint64_t b, std::uint64_t e) {
            std::lock_guard lock(mutex);
            ranges.emplace_back(b, e);
        },
        0);
    detail::WaitAll(submitted.futures);
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, (std::vector<Range>{{0, 3}, {3, 6}, {6, 8}, {8, 10}}));
}

// The caller runs the last chunk, then each chunk that no worker has taken
// yet: every chunk runs once, wherever.
TEST(ThreadPool, OneWorkerAndTheCallerRunEveryChunkOnce) {
    ThreadPool pool(1);
    Recorder rec;
    pool.ParallelFor<std::uint64_t>(0, 100, 4, rec.Body());
    std::vector<Range> ranges = rec.ranges;
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, (std::vector<Range>{{0, 25}, {25, 50}, {50, 75}, {75, 100}}));
    for (std::size_t i = 0; i < rec.ranges.size(); ++i) {
        if (rec.ranges[i] == Range(75, 100)) EXPECT_TRUE(rec.on_caller[i]);
    }
}

TEST(ThreadPool, NestedLoopOnWorkerRunsSerially) {
    ThreadPool pool(4);
    std::atomic<int> inner_calls{0};
    std::atomic<int> outer_on_workers{0};
    std::atomic<bool> all_serial{true};
    pool.ParallelFor<std::uint64_t>(0, 4, 4, [&](std::uint64_t, std::uint64_t) {
        if (!pool.IsWorkerThread()) return;
        ++outer_on_workers;
        auto id = std::this_thread::get_id();
        pool.ParallelFor<std::uint64_t>(0, 1000, 8, [&](std::uint64_t b, std::uint64_t e) {
            ++inner_calls;
            if (std::this_thread::get_id() != id || b != 0 || e != 1000) all_serial = false;
        });
    });
    EXPECT_EQ(inner_calls.load(), outer_on_workers.load());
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

// The slow chunk runs on a worker until the caller, its own chunk done and
// the first chunk failed, is seen waiting (twice in a row, past any short
// wait for the pool's lock).
TEST(ThreadPool, FailingChunkRethrownAfterAllChunksFinish) {
    ThreadPool pool(4);
    const pid_t caller = gettid();
    std::atomic<bool> failed{false}, slow_started{false}, slow_finished{false}, caller_finished{false};
    std::atomic<bool> waited_for_slow{false};
    try {
        pool.ParallelFor<std::uint64_t>(0, 10, 4, [&](std::uint64_t b, std::uint64_t) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            if (b == 0) {
                failed = true;
                throw std::out_of_range("first chunk");
            }
            if (b == 3) {
                slow_started = true;
                int seen = 0;
                while (seen < 2 && gettid() != caller && std::chrono::steady_clock::now() < end) {
                    seen = failed && caller_finished && testing::BlockedInFutex(caller) ? seen + 1 : 0;
                    if (seen < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                waited_for_slow = seen == 2;
                slow_finished = true;
            }
            if (b == 7) {
                // A worker has the slow chunk before the caller could take it back.
                while (!slow_started && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                caller_finished = true;
            }
        });
        FAIL() << "no exception";
    } catch (const std::out_of_range &e) {
        EXPECT_STREQ(e.what(), "first chunk");
    }
    EXPECT_TRUE(slow_finished.load());
    EXPECT_TRUE(caller_finished.load());
    EXPECT_TRUE(waited_for_slow.load()) << "the slow chunk ended before the caller waited for it";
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

// Chunks [0, 3), [3, 5), [5, 7) and the caller's [7, 10): of the failed
// chunks the first in chunk order wins, whichever failed first in time, in
// the loop and in the collecting loop alike.
struct FailedChunks {
    const char *name;
    std::vector<std::uint64_t> failing;  // chunk begins that throw
    std::uint64_t winner;
};

void PrintTo(const FailedChunks &c, std::ostream *os) { *os << c.name; }

class EarliestFailedChunk : public ::testing::TestWithParam<FailedChunks> {};

TEST_P(EarliestFailedChunk, IsRethrown) {
    ThreadPool pool(4);
    const FailedChunks &c = GetParam();
    const auto body = [&c](std::uint64_t b, std::uint64_t) {
        if (std::find(c.failing.begin(), c.failing.end(), b) != c.failing.end())
            throw std::out_of_range("chunk " + std::to_string(b));
        return b;
    };
    const std::string expected = "chunk " + std::to_string(c.winner);
    try {
        pool.ParallelFor<std::uint64_t>(0, 10, 4, [&body](std::uint64_t b, std::uint64_t e) { body(b, e); });
        ADD_FAILURE() << "no exception from ParallelFor";
    } catch (const std::out_of_range &e) {
        EXPECT_EQ(e.what(), expected) << "ParallelFor";
    }
    try {
        (void)pool.ParallelCollect<std::uint64_t>(0, 10, 4, body);
        ADD_FAILURE() << "no exception from ParallelCollect";
    } catch (const std::out_of_range &e) {
        EXPECT_EQ(e.what(), expected) << "ParallelCollect";
    }
}

INSTANTIATE_TEST_SUITE_P(Chunks, EarliestFailedChunk,
                         ::testing::Values(FailedChunks{"FirstAndSecond", {0, 3}, 0},
                                           FailedChunks{"SecondAndLast", {3, 5}, 3},
                                           FailedChunks{"All", {0, 3, 5}, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// Waits up to 10 s for `done`; a hang shows as a failed expectation.
template <typename Predicate>
bool WaitFor(Predicate done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// Counts the threads that have ended after calling Watch(): a thread-local
// object's destructor runs as its thread ends.
struct ExitCounter {
    std::atomic<int> ended{0};

    struct Watch {
        ExitCounter *counter = nullptr;
        ~Watch() {
            if (counter) ++counter->ended;
        }
    };

    void WatchThisThread() {
        thread_local Watch watch;
        watch.counter = this;
    }
};

// Tasks that run until released (or 10 s pass, rather than hang the suite);
// `timed_out` tells whether any was never released. Declared before the pool
// that runs them, whose destructor waits for them.
struct HeldTasks {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<bool> timed_out{false};

    void Submit(ThreadPool &pool, int count, ExitCounter *exits = nullptr) {
        std::vector<ThreadPool::Task> tasks;
        for (int i = 0; i < count; ++i) {
            tasks.emplace_back([this, exits] {
                if (exits) exits->WatchThisThread();
                ++started;
                if (released.wait_for(std::chrono::seconds(10)) != std::future_status::ready) timed_out = true;
                ++finished;
            });
        }
        pool.SubmitTasks(tasks);
    }
};

// Shrinking and growing leave running tasks alone and wait for none of them;
// queued tasks run on the workers that stay.
TEST(ThreadPool, ResizingWaitsForNoRunningTask) {
    HeldTasks held;
    ThreadPool pool(2);
    held.Submit(pool, 2);
    ASSERT_TRUE(WaitFor([&] { return held.started.load() == 2; }));
    pool.Resize(1);
    EXPECT_EQ(pool.worker_count(), 1u);
    pool.Resize(3);
    EXPECT_EQ(pool.worker_count(), 3u);
    std::atomic<int> done{0};
    std::vector<ThreadPool::Task> more;
    for (int i = 0; i < 4; ++i) more.emplace_back([&] { ++done; });
    pool.SubmitTasks(more);
    EXPECT_TRUE(WaitFor([&] { return done.load() == 4; }));  // while both held tasks still run
    held.release.set_value();
    EXPECT_TRUE(WaitFor([&] { return held.finished.load() == 2; }));
    EXPECT_FALSE(held.timed_out.load());
}

// The surplus workers of a shrink finish the task they run, take no further
// one and end; the pool goes on with the workers it keeps.
TEST(ThreadPool, SurplusWorkersEndAfterTheirTask) {
    ExitCounter exits;
    HeldTasks held;
    ThreadPool pool(3);
    held.Submit(pool, 3, &exits);
    ASSERT_TRUE(WaitFor([&] { return held.started.load() == 3; }));
    pool.Resize(1);
    EXPECT_EQ(pool.worker_count(), 1u);
    EXPECT_EQ(exits.ended.load(), 0);  // none ended inside its task
    held.release.set_value();
    EXPECT_TRUE(WaitFor([&] { return exits.ended.load() == 2; }));
    Recorder rec;
    pool.ParallelFor<std::uint64_t>(0, 10, 4, rec.Body());
    EXPECT_EQ(rec.ranges.size(), 4u);
    pool.Resize(2);  // joins the two that ended
    EXPECT_EQ(pool.worker_count(), 2u);
    EXPECT_EQ(exits.ended.load(), 2);
    EXPECT_FALSE(held.timed_out.load());
}

// The destructor runs what is queued, then ends and joins every worker,
// retired ones included: their threads have ended when it returns.
TEST(ThreadPool, DestructorRunsTheQueueAndJoinsEveryWorker) {
    ExitCounter exits;
    std::atomic<int> done{0};
    HeldTasks held;
    {
        ThreadPool pool(3);
        held.Submit(pool, 3, &exits);
        ASSERT_TRUE(WaitFor([&] { return held.started.load() == 3; }));
        pool.Resize(2);  // one worker retired while in its task
        std::vector<ThreadPool::Task> queued;
        for (int i = 0; i < 6; ++i) {
            queued.emplace_back([&] {
                exits.WatchThisThread();
                ++done;
            });
        }
        pool.SubmitTasks(queued);
        held.release.set_value();
    }
    EXPECT_EQ(done.load(), 6);
    EXPECT_EQ(held.finished.load(), 3);
    EXPECT_EQ(exits.ended.load(), 3);
}

// Workers start only when the pool grows; a resize to the count it has, or
// below it, starts none and restarts none.
TEST(ThreadPool, ResizingStartsOnlyTheWorkersItAdds) {
    // A starter is a plain function, so it counts in a static: set to 0 here,
    // or a second run of the test (--gtest_repeat) would start from the first's count.
    static std::atomic<int> starts;
    starts = 0;
    auto saved = ThreadPool::thread_starter;
    ThreadPool::thread_starter = [](std::function<void()> loop, std::size_t) {
        ++starts;
        return std::thread(std::move(loop));
    };
    {
        ThreadPool pool(2);
        EXPECT_EQ(starts.load(), 2);
        pool.Resize(2);
        EXPECT_EQ(starts.load(), 2);
        pool.Resize(3);
        EXPECT_EQ(starts.load(), 3);
        pool.Resize(1);
        EXPECT_EQ(starts.load(), 3);
        pool.Resize(2);
        EXPECT_EQ(starts.load(), 4);
        EXPECT_EQ(pool.worker_count(), 2u);
    }
    ThreadPool::thread_starter = saved;
}

// A Ctrl+C sent to the process is never taken by a worker (thread_start.hpp),
// neither of a pool of its own nor of the global one.
TEST(ThreadPool, WorkersBlockTheHostSignals) {
    const auto blocks_on_workers = [](ThreadPool &pool) {
        auto submitted = pool.SubmitRange<bool>(0, 2, [](int, int) { return BlocksHostSignals(); }, 2);
        int blocking = 0;
        for (auto &f : submitted.futures) blocking += f.get() ? 1 : 0;
        return blocking;
    };
    ThreadPool pool(2);
    EXPECT_EQ(blocks_on_workers(pool), 2);
    pool.Resize(4);
    EXPECT_EQ(blocks_on_workers(pool), 2);
    EXPECT_EQ(blocks_on_workers(GlobalThreadPool), 2);
    EXPECT_FALSE(BlocksHostSignals());
}

// Calls add up their needs: the pool has its own size or their sum, whichever
// is larger, and a leaving call gives its need back at once.
TEST(ThreadPool, CallsAddUpTheirNeeds) {
    ThreadPool pool(2);
    pool.EnterCall(4);
    EXPECT_EQ(pool.worker_count(), 4u);
    pool.EnterCall(3);
    EXPECT_EQ(pool.worker_count(), 7u);
    pool.Resize(1);
    EXPECT_EQ(pool.worker_count(), 7u);
    EXPECT_EQ(pool.own_size(), 1u);
    pool.Resize(9);
    EXPECT_EQ(pool.worker_count(), 9u);
    pool.Resize(3);
    EXPECT_EQ(pool.worker_count(), 7u);
    pool.LeaveCall(4);
    EXPECT_EQ(pool.worker_count(), 3u);
    pool.LeaveCall(3);
    EXPECT_EQ(pool.worker_count(), 3u);
}

// A call whose thread cannot be started goes on with the workers there are.
TEST(ThreadPool, ACallGoesOnWhenNoThreadStarts) {
    const auto saved = ThreadPool::thread_starter;
    {
        ThreadPool pool(1);
        ThreadPool::thread_starter = [](std::function<void()>, std::size_t) -> std::thread {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        };
        pool.EnterCall(4);
        EXPECT_EQ(pool.worker_count(), 1u);
        pool.LeaveCall(4);
        ThreadPool::thread_starter = saved;
    }
    ThreadPool::thread_starter = saved;
}

// A task that no worker has taken comes back to its submitter; one a worker
// runs does not.
TEST(ThreadPool, TakeBackReturnsOnlyTasksNoWorkerStarted) {
    ThreadPool pool(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    std::vector<ThreadPool::Task> tasks;
    tasks.emplace_back([&started, released] {
        started.set_value();
        released.wait();
    });
    std::atomic<int> ran{0};
    tasks.emplace_back([&ran] { ++ran; });
    tasks.emplace_back([&ran] { ran += 10; });
    const ThreadPool::Ticket first = pool.SubmitTasks(tasks);
    started.get_future().wait();
    EXPECT_FALSE(pool.TakeBack(first));
    ThreadPool::Task third = pool.TakeBack(first + 2);
    ASSERT_TRUE(third);
    EXPECT_FALSE(pool.TakeBack(first + 2));
    third();
    EXPECT_EQ(ran.load(), 10);
    release.set_value();
    // The worker takes the second once the first has ended.
    while (ran.load() != 11) std::this_thread::yield();
    EXPECT_FALSE(pool.TakeBack(first + 1));
}

// A loop whose chunks queue behind long tasks on every worker runs them on the
// calling thread instead of waiting for a worker.
TEST(ThreadPool, ALoopRunsItsChunksThatNoWorkerStarted) {
    ThreadPool pool(2);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> busy{0};
    std::vector<ThreadPool::Task> blockers;
    for (int k = 0; k < 2; ++k) {
        blockers.emplace_back([&busy, released] {
            ++busy;
            released.wait();
        });
    }
    pool.SubmitTasks(blockers);
    while (busy.load() != 2) std::this_thread::yield();
    std::atomic<std::uint64_t> sum{0};
    pool.ParallelFor<std::uint64_t>(0, 100, 4, [&](std::uint64_t b, std::uint64_t e) {
        for (std::uint64_t i = b; i < e; ++i) sum += i;
    });
    EXPECT_EQ(sum.load(), 4950u);
    const auto collected = pool.ParallelCollect<std::uint64_t>(0, 8, 4, [](std::uint64_t b, std::uint64_t e) {
        return e - b;
    });
    EXPECT_EQ(collected.size(), 4u);
    release.set_value();
}

// Runs `body` in a child process that must end with status 0 within 60 s: a
// hang fails the test instead of stalling the suite.
template <typename Body>
void ExpectChildEnds(Body body) {
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
        alarm(60);
        std::_Exit(body());
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Threads that resize, enter and leave calls and run loops all at once never
// deadlock, and the pool ends at the size last asked for.
TEST(ThreadPool, ConcurrentSizingFromSeveralThreads) {
    ExpectChildEnds([] {
        ThreadPool pool(2);
        std::atomic<bool> wrong{false};
        std::vector<std::thread> threads;
        for (std::size_t k = 0; k < 6; ++k) {
            threads.emplace_back([&pool, &wrong, k] {
                for (std::size_t round = 0; round < 200; ++round) {
                    const std::size_t n = 1 + (k + round) % 5;
                    if (k % 3 == 0) {
                        pool.Resize(n);
                    } else if (k % 3 == 1) {
                        pool.EnterCall(n);
                        if (pool.worker_count() < n) wrong = true;
                        pool.LeaveCall(n);
                    } else {
                        std::atomic<std::uint64_t> sum{0};
                        pool.ParallelFor<std::uint64_t>(0, 100, 4, [&](std::uint64_t b, std::uint64_t e) {
                            for (std::uint64_t i = b; i < e; ++i) sum += i;
                        });
                        if (sum.load() != 4950) wrong = true;
                    }
                }
            });
        }
        for (auto &thread : threads) thread.join();
        pool.Resize(3);
        return wrong.load() || pool.worker_count() != 3u ? 1 : 0;
    });
}

// A pool whose constructor fails ends the workers that did start before the
// exception leaves (a joinable thread left behind would end the process).
TEST(ThreadPool, AFailedStartInTheConstructorJoinsTheStartedWorkers) {
    auto saved = ThreadPool::thread_starter;
    ThreadPool::thread_starter = [](std::function<void()> loop, std::size_t index) {
        if (index == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(loop));
    };
    EXPECT_THROW(ThreadPool pool(4), std::system_error);
    ThreadPool::thread_starter = saved;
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
    pool.Resize(3);
    EXPECT_EQ(pool.worker_count(), 3u);
    std::vector<ThreadPool::Task> more;
    for (int i = 0; i < 4; ++i) more.emplace_back([&] { ++done; });
    pool.SubmitTasks(more);
    EXPECT_TRUE(WaitFor([&] { return done.load() == 4; }));  // while the first worker is still held
    release.set_value();
    pool.Resize(1);
    EXPECT_EQ(pool.worker_count(), 1u);
}

TEST(ThreadPool, FailedGrowKeepsStartedWorkers) {
    ThreadPool pool(1);
    auto saved = ThreadPool::thread_starter;
    ThreadPool::thread_starter = [](std::function<void()> loop, std::size_t index) {
        if (index == 2) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(loop));
    };
    EXPECT_THROW(pool.Resize(4), std::system_error);
    ThreadPool::thread_starter = saved;
    EXPECT_EQ(pool.worker_count(), 2u);
    Recorder rec;
    pool.ParallelFor<std::uint64_t>(0, 10, 2, rec.Body());
    EXPECT_EQ(rec.ranges.size(), 2u);
    pool.Resize(1);
    EXPECT_EQ(pool.worker_count(), 1u);
}

// A pool that may start fewer workers than asked for keeps those that start
// (none at worst, when its loops run on the caller) and starts the missing
// ones at a later sizing.
TEST(ThreadPool, APoolOfAsManyAsStartKeepsTheWorkersThatStart) {
    const auto saved = ThreadPool::thread_starter;
    for (const std::size_t started : {2u, 0u}) {
        static std::size_t refused_from;
        refused_from = started;
        ThreadPool::thread_starter = [](std::function<void()> loop, std::size_t index) {
            if (index >= refused_from)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::thread(std::move(loop));
        };
        ThreadPool pool(4, ThreadPool::AsManyAsStart{});
        EXPECT_EQ(pool.worker_count(), started);
        EXPECT_EQ(pool.own_size(), 4u);
        std::atomic<std::uint64_t> sum{0};
        pool.ParallelFor<std::uint64_t>(0, 100, 4, [&](std::uint64_t b, std::uint64_t e) {
            for (std::uint64_t i = b; i < e; ++i) sum += i;
        });
        EXPECT_EQ(sum.load(), 4950u);
        ThreadPool::thread_starter = saved;
        pool.EnterCall(0);
        EXPECT_EQ(pool.worker_count(), 4u);
    }
    ThreadPool::thread_starter = saved;
}

// A task logs for the thread that queued it, also when that thread itself
// logs for another (a task queued from a task).
TEST(ThreadPool, TasksLogForTheThreadThatQueuedThem) {
    ThreadPool pool(2);
    const auto owners_of_tasks = [&pool] {
        std::vector<std::uint64_t> owners(4);
        auto futures = pool.SubmitRange<int>(
            0, 4,
            [&owners](int b, int e) {
                for (int i = b; i < e; ++i) owners[i] = CurrentMessageOwner();
                return 0;
            },
            4);
        for (auto &f : futures.futures) f.get();
        return owners;
    };
    const std::uint64_t caller = CurrentMessageOwner();
    EXPECT_EQ(owners_of_tasks(), std::vector<std::uint64_t>(4, caller));
    std::uint64_t other = 0;
    std::thread([&] { other = CurrentMessageOwner(); }).join();
    const MessageOwnerScope lent(other);
    EXPECT_EQ(owners_of_tasks(), std::vector<std::uint64_t>(4, other));
}

TEST(ThreadPool, PlainTaskExceptionIsDropped) {
    ThreadPool pool(1);
    std::atomic<bool> ran_after{false};
    std::vector<ThreadPool::Task> tasks;
    tasks.emplace_back([] { throw std::runtime_error("dropped"); });
    tasks.emplace_back([&] { ran_after = true; });
    pool.SubmitTasks(tasks);
    EXPECT_TRUE(WaitFor([&] { return ran_after.load(); }));
}

TEST(ThreadPool, FailedThreadStartKeepsStartedWorkersUsable) {
    ThreadPool pool(2);
    auto saved = ThreadPool::thread_starter;
    ThreadPool::thread_starter = [](std::function<void()> loop, std::size_t index) {
        if (index == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(loop));
    };
    EXPECT_THROW(pool.Resize(5), std::system_error);
    ThreadPool::thread_starter = saved;
    EXPECT_EQ(pool.worker_count(), 3u);
    Recorder rec;
    pool.ParallelFor<std::uint64_t>(0, 10, 3, rec.Body());
    EXPECT_EQ(rec.ranges.size(), 3u);
    pool.Resize(1);
    EXPECT_EQ(pool.worker_count(), 1u);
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
        // The default chunk count of a pool without workers is one chunk,
        // which waits in the queue until workers start.
        std::atomic<int> ran{0};
        auto submitted =
            GlobalThreadPool.SubmitRange<int, std::uint64_t>(0, 10, [&](std::uint64_t, std::uint64_t) { ++ran; }, 0);
        if (submitted.futures.size() != 1) code = 5;
        RestartPoolAfterFork();
        if (GlobalThreadPool.worker_count() != parent_workers) code = 3;
        detail::WaitAll(submitted.futures);
        if (ran.load() != 1) code = 6;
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
