// The scheduler over two fake kinds: a native one whose requests block until
// the test lets them go, and one that calls the host (deferred).
#include "libzel/solve/solve_in_parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "../constraint/constraint_support.hpp"
#include "../poly/pool_scope.hpp"

namespace libzel {
namespace testing {

// What a host's signal handler raised, carried as an interruption.
struct HandlerError : KeyboardInterrupt {
    HandlerError() : KeyboardInterrupt("raised by the handler") {}
};

// Each request records where it ran, then waits for `release` when one is
// given; a request of a failing client throws `std::invalid_argument`, one of
// an interrupted client a HandlerError.
struct GatedClient {
    std::shared_future<void> release;
    bool fail = false;
    bool interrupted = false;
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::thread::id>> threads = std::make_shared<std::vector<std::thread::id>>();
    std::shared_ptr<std::atomic<int>> sent = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> finished = std::make_shared<std::atomic<int>>(0);
};

struct HostClient : GatedClient {
    std::shared_ptr<std::vector<int>> order = std::make_shared<std::vector<int>>();
    int id = 0;
};

struct GatedResult {};

}  // namespace testing

template <>
struct ClientResultOf<testing::GatedClient> {
    using type = testing::GatedResult;
};
template <>
struct ClientResultOf<testing::HostClient> {
    using type = testing::GatedResult;
};

template <>
struct SolveSteps<testing::GatedClient> {
    static constexpr bool calls_python = false;

    static AcceptableDegrees GetAcceptableDegrees(const testing::GatedClient &) {
        AcceptableDegrees degrees{};
        degrees.objective[static_cast<std::size_t>(VariableType::Binary)] = Degree::Quadratic;
        degrees.equality_constraints[static_cast<std::size_t>(VariableType::Binary)] = Degree::Linear;
        return degrees;
    }
    static void DryRun(const testing::GatedClient &, const Model &) {}
    static std::shared_ptr<testing::GatedResult> Send(const testing::GatedClient &client, const Model &,
                                                      Milliseconds &, Milliseconds &) {
        {
            std::lock_guard lock(*client.mutex);
            client.threads->push_back(std::this_thread::get_id());
        }
        ++*client.sent;
        if (client.release.valid()) client.release.wait();
        ++*client.finished;
        if (client.fail) throw std::invalid_argument("bad request");
        if (client.interrupted) throw testing::HandlerError();
        return std::make_shared<testing::GatedResult>();
    }
    static void Decode(testing::GatedResult &, std::uint32_t n, std::vector<std::vector<double>> &answers,
                       std::vector<Milliseconds> &times) {
        answers.emplace_back(n, 0.0);
        times.emplace_back(1.0);
    }
};

template <>
struct SolveSteps<testing::HostClient> : SolveSteps<testing::GatedClient> {
    static constexpr bool calls_python = true;

    static std::shared_ptr<testing::GatedResult> Send(const testing::HostClient &client, const Model &model,
                                                      Milliseconds &response, Milliseconds &execution) {
        client.order->push_back(client.id);
        return SolveSteps<testing::GatedClient>::Send(client, model, response, execution);
    }
};

namespace testing {
namespace {

using Kinds = std::variant<GatedClient, HostClient>;

class SolveInParallelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto constraint = std::make_shared<Constraint>(Conditional(b.q0 + b.q1, ConditionalOperator::EQ, 1.0),
                                                       nullptr, "");
        model = Model(std::make_shared<Poly>(b.q0 + 2.0 * b.q1), constraint);
    }

    auto Solve(const std::vector<Kinds> &clients, std::int32_t concurrency = 0) {
        const std::vector<const Model *> models(clients.size(), &model);
        const std::vector<ParallelJobOptions> options(clients.size());
        return SolveInParallel(models, clients, options, concurrency);
    }

    Binaries b;
    Model model;
};

// Jobs of kinds that call the host run on the calling thread, in job order,
// however they are mixed with pool jobs; the results come back in job order.
TEST_F(SolveInParallelTest, DeferredJobsRunOnTheCallerInJobOrder) {
    ScopedThreads threads(2);
    GatedClient native;
    std::vector<Kinds> clients;
    auto order = std::make_shared<std::vector<int>>();
    auto host_threads = std::make_shared<std::vector<std::thread::id>>();
    for (int i = 0; i < 6; ++i) {
        if (i % 2 == 0) {
            HostClient host;
            host.order = order;
            host.threads = host_threads;
            host.id = i;
            clients.emplace_back(host);
        } else {
            clients.emplace_back(native);
        }
    }
    const auto results = Solve(clients);
    ASSERT_EQ(results.size(), 6u);
    for (std::size_t i = 0; i < results.size(); ++i) {
        ASSERT_TRUE(results[i]);
        EXPECT_EQ(results[i]->index(), i % 2 == 0 ? 1u : 0u);
    }
    EXPECT_EQ(*order, (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(*host_threads, std::vector<std::thread::id>(3, std::this_thread::get_id()));
    EXPECT_EQ(native.sent->load(), 3);
}

// A call whose jobs no worker takes (every worker busy with another call's
// long jobs) does not wait for one: its caller runs them.
TEST_F(SolveInParallelTest, JobsNeverWaitBehindAnotherCallsJobs) {
    ScopedThreads threads(1);
    std::promise<void> release;
    GatedClient slow;
    slow.release = release.get_future().share();
    std::thread other([&] { Solve(std::vector<Kinds>(3, slow)); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (slow.sent->load() != 3 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(slow.sent->load(), 3) << "the other call's jobs never all started";
    GatedClient quick;
    const auto results = Solve(std::vector<Kinds>(4, quick));
    // Every job of the other call still ran beside this one.
    EXPECT_EQ(slow.finished->load(), 0) << "the other call's jobs had ended before this call was over";
    EXPECT_EQ(quick.sent->load(), 4);
    for (const auto &result : results) EXPECT_TRUE(result);
    release.set_value();
    other.join();
}

// A job that no worker takes runs on the caller, where the host's handlers
// run inside it: what one of them raised ends the call, not the stop that the
// job set for the call's other jobs on its way out.
TEST_F(SolveInParallelTest, AnInterruptionOfAJobRunOnTheCallerEndsTheCallAsRaised) {
    ScopedThreads threads(1);
    // The pool's one worker is busy and no further one starts.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> busy;
    std::vector<ThreadPool::Task> blocker;
    blocker.emplace_back([&busy, released] {
        busy.set_value();
        released.wait();
    });
    GlobalThreadPool.SubmitTasks(blocker);
    busy.get_future().wait();
    const auto saved = ThreadPool::thread_starter;
    ThreadPool::thread_starter = [](std::function<void()>, std::size_t) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    GatedClient interrupted;
    interrupted.interrupted = true;
    try {
        Solve({interrupted});
        ADD_FAILURE() << "no error";
    } catch (const HandlerError &) {
    } catch (const std::exception &e) {
        ADD_FAILURE() << "ended with " << e.what();
    }
    ThreadPool::thread_starter = saved;
    release.set_value();
    EXPECT_EQ(*interrupted.threads, std::vector<std::thread::id>{std::this_thread::get_id()});
}

// Counts the caller's signal checks made while a job of `started` runs.
struct ChecksWhileStarted {
    static inline std::atomic<int> count{0};
    static inline std::thread::id caller;
    static inline std::shared_ptr<std::atomic<int>> started;
    static void Check() {
        if (std::this_thread::get_id() == caller && started->load() >= 1) ++count;
    }
};

// The first failure in the order of taking ends the call; the jobs that no
// worker has started never run, and the started ones end before it leaves.
TEST_F(SolveInParallelTest, AFailureDropsTheJobsNoWorkerStarted) {
    ScopedThreads threads(2);
    GatedClient failing;
    failing.fail = true;
    // The job that the failing one starts on its way out holds the one slot
    // until the call has seen the failure.
    std::promise<void> release;
    GatedClient rest;
    rest.release = release.get_future().share();
    const WaitHooks saved = HostWaitHooks;
    ChecksWhileStarted::count = 0;
    ChecksWhileStarted::caller = std::this_thread::get_id();
    ChecksWhileStarted::started = rest.sent;
    HostWaitHooks.check_signals = &ChecksWhileStarted::Check;
    std::atomic<bool> returned{false};
    // While that job runs, the caller checks the signals once per conversion
    // (six) and at most once in its wait for the failing job, which had ended
    // before that job started: the 8th check comes from the wait after the
    // failure, which has dropped the jobs that no worker started.
    std::thread releaser([&] {
        while (ChecksWhileStarted::count < 8 && !returned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        release.set_value();
    });
    std::vector<Kinds> clients{failing};
    for (int i = 0; i < 5; ++i) clients.emplace_back(rest);
    try {
        Solve(clients, 1);
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "bad request");
    }
    returned = true;
    releaser.join();
    HostWaitHooks = saved;
    EXPECT_EQ(failing.sent->load(), 1);
    EXPECT_LE(rest.sent->load(), 1);
}

// Waits of a call whose job failed happen outside any catch handler: a host
// may park a thread in a wait, which it cannot do inside one.
struct HandlerWaits {
    static inline std::atomic<int> count{0};
    // The caller's waits after it has taken the failure, made while the slow
    // job still ran: the sign that the caller waits for that job.
    static inline std::atomic<int> while_slow_runs{0};
    static inline std::atomic<bool> failure_taken{false}, slow_released{false};
    static inline std::thread::id caller;
    static inline std::shared_ptr<std::atomic<int>> slow_sent;
    static void *Suspend() noexcept {
        if (std::current_exception()) ++count;
        if (std::this_thread::get_id() == caller && failure_taken && slow_sent->load() == 1 && !slow_released)
            ++while_slow_runs;
        return nullptr;
    }
    static void Resume(void *) noexcept {}
    // Asked by the call that ends on `failure` before it waits for its
    // started jobs.
    static bool IsInterruption(const std::exception_ptr &failure) noexcept {
        if (std::this_thread::get_id() != caller) return false;
        try {
            std::rethrow_exception(failure);
        } catch (const std::invalid_argument &) {
            failure_taken = true;
        } catch (...) {
        }
        return false;
    }
};

TEST_F(SolveInParallelTest, AFailedCallWaitsForItsJobsOutsideAnyHandler) {
    ScopedThreads threads(2);
    const WaitHooks saved = HostWaitHooks;
    HostWaitHooks = {&HandlerWaits::Suspend, &HandlerWaits::Resume, nullptr, &HandlerWaits::IsInterruption};
    // The failing job fails once the slow one runs, which then runs on until
    // the caller, with the failure taken, is seen waiting for it.
    std::promise<void> slow_started, release;
    GatedClient failing;
    failing.fail = true;
    failing.release = slow_started.get_future().share();
    GatedClient slow;
    slow.release = release.get_future().share();
    HandlerWaits::count = 0;
    HandlerWaits::while_slow_runs = 0;
    HandlerWaits::failure_taken = false;
    HandlerWaits::slow_released = false;
    HandlerWaits::caller = std::this_thread::get_id();
    HandlerWaits::slow_sent = slow.sent;
    std::atomic<bool> slow_seen{false}, waiting_seen{false}, returned{false};
    std::thread releaser([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (slow.sent->load() == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        slow_seen = slow.sent->load() != 0;
        slow_started.set_value();
        // Or until the call is over, which it cannot be while the slow job is held.
        while (HandlerWaits::while_slow_runs == 0 && !returned && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        waiting_seen = HandlerWaits::while_slow_runs != 0;
        HandlerWaits::slow_released = true;
        release.set_value();
    });
    EXPECT_THROW(Solve({failing, slow}), std::invalid_argument);
    returned = true;
    releaser.join();
    HostWaitHooks = saved;
    EXPECT_TRUE(slow_seen) << "the slow job never started";
    EXPECT_TRUE(waiting_seen) << "the caller never waited for the slow job after taking the failure";
    EXPECT_EQ(slow.sent->load(), 1);
    EXPECT_GE(HandlerWaits::while_slow_runs.load(), 1) << "no wait of the caller met the slow job running";
    EXPECT_EQ(HandlerWaits::count.load(), 0);
}

// A failing deferred job ends the call before the deferred jobs after it run.
TEST_F(SolveInParallelTest, AFailingDeferredJobSkipsTheLaterOnes) {
    ScopedThreads threads(2);
    HostClient failing;
    failing.fail = true;
    HostClient later;
    later.order = failing.order;
    GatedClient native;
    std::vector<Kinds> clients{native, failing, later, native};
    EXPECT_THROW(Solve(clients), std::invalid_argument);
    EXPECT_EQ(failing.sent->load(), 1);
    EXPECT_EQ(later.sent->load(), 0);
}

}  // namespace
}  // namespace testing
}  // namespace libzel
