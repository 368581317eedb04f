// The pieces of parallel_solve that know nothing of clients: broadcasting
// per-job arguments, the call's limit of jobs in flight and the pool's size
// for it, and starting a job: on the pool, on a thread of the call's own, or
// as a deferred call for the calling thread.
//
// Invariants:
// 1. A job owns its bound arguments and drops them on its thread before its
//    value or exception is stored: once the caller has the result, the job
//    holds nothing of the caller's (Python objects included).
// 2. A deferred job runs only when its future is asked for the value, on the
//    thread that asks; one never taken is destroyed without running.
// 3. A call has at most its limit of jobs in flight (JobGate), whatever road
//    they take. Jobs of kinds that call the host run on threads that the call
//    starts (at most its limit of them) and owns: it joins them when it ends,
//    without the host lock, or on Ctrl+C leaves them to end on their own.
//    The pool carries the other jobs and never waits for the host.
// 4. A call has the pool grown to what its pool jobs may use at once, and the
//    pool never shrinks under it (ThreadPool::EnterCall).
// 5. Every wait for a job is a BlockingWait: the host's other threads, and
//    the call's jobs that call into the host, run while the caller waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cxxabi.h>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/log.hpp"
#include "libzel/process/thread_pool.hpp"

namespace libzel::detail {

// One value per job: a single value is repeated n times, n values are kept,
// any other count throws std::invalid_argument `message`.
template <typename T>
std::vector<T> BroadcastToJobs(std::vector<T> values, std::size_t n, std::string_view message) {
    if (values.size() == n) return values;
    if (values.size() != 1) throw std::invalid_argument(std::string(message));
    return std::vector<T>(n, values.front());
}

// The message of an argument other than model and client whose length fits
// neither 1 nor the number of jobs.
std::string JobLengthMessage(std::string_view argument);

// The call's limit of jobs in flight: `concurrency`, or when it is 0 one per
// job, at most four per hardware thread (those jobs mostly wait for a
// solver). Throws std::invalid_argument for a negative value.
std::size_t JobLimitForCall(std::int32_t concurrency, std::size_t jobs);
void CheckConcurrency(std::int32_t concurrency);

// A call on the pool for its lifetime (ThreadPool::EnterCall): the pool grows
// to `workers` when it has fewer, and gets its own size back once the last
// concurrent call has ended, whatever order they end in.
class PoolSizeScope {
  public:
    PoolSizeScope(ThreadPool &pool, std::size_t workers) : pool_(pool) { pool.EnterCall(workers); }
    ~PoolSizeScope() { pool_.LeaveCall(); }
    PoolSizeScope(const PoolSizeScope &) = delete;
    PoolSizeScope &operator=(const PoolSizeScope &) = delete;

  private:
    ThreadPool &pool_;
};

// Where a job runs: on the pool, or on a thread of the call's own (a job of
// a kind that calls the host, which may wait there for anything).
enum class JobRoad { pool, own_thread };

// Starts a call's jobs, at most `limit` at a time, the rest in order as
// running ones end. Make it with std::make_shared: the call's threads share
// it. Once the call is done with its jobs, Close drops the held ones (their
// futures report a broken promise) and JoinThreads or LeaveThreads ends the
// call's threads.
class JobGate : public std::enable_shared_from_this<JobGate> {
  public:
    JobGate(ThreadPool &pool, std::size_t limit) : pool_(pool), limit_(limit == 0 ? 1 : limit) {}
    ~JobGate();
    JobGate(const JobGate &) = delete;
    JobGate &operator=(const JobGate &) = delete;

    // Throws std::system_error when the job needs a thread of the call's own
    // and none can be started.
    void Submit(ThreadPool::Task task, JobRoad road);
    // Called by each job once it has ended: the next held one starts.
    void JobEnded() noexcept;

    void Close() noexcept;
    // Closes, then waits for the call's threads to end, without the host lock.
    void JoinThreads() noexcept;
    // Closes and lets the call's threads end on their own, after the job they run.
    void LeaveThreads() noexcept;

  private:
    struct Held {
        ThreadPool::Task task;
        JobRoad road;
    };
    // Under the lock.
    void Dispatch(Held &held);
    void ThreadLoop();
    std::vector<std::thread> TakeThreads() noexcept;

    ThreadPool &pool_;
    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable work_;
    // Under the mutex: the jobs started and not ended; those held back; those
    // started that wait for a thread of the call; its threads, and how many of
    // them wait for work.
    std::size_t running_ = 0;
    std::deque<Held> held_;
    std::deque<ThreadPool::Task> for_threads_;
    std::vector<std::thread> threads_;
    std::size_t idle_threads_ = 0;
    bool closed_ = false;
};

template <typename Fn>
using JobValue = std::invoke_result_t<Fn &>;

// A task that runs `fn` into the promise of the returned future, and then
// tells `gate`, when there is one, that it has ended. It runs on the pool or
// on a thread of the call: the thread-exit unwind that the host may start
// while `fn` is in its code passes through.
template <typename Fn>
std::pair<ThreadPool::Task, std::future<JobValue<Fn>>> MakePoolJob(Fn fn, std::shared_ptr<JobGate> gate) {
    using R = JobValue<Fn>;
    auto promise = std::make_shared<std::promise<R>>();
    std::future<R> future = promise->get_future();
    // The job logs for the thread that makes it, whichever thread starts it.
    ThreadPool::Task task([body = std::make_unique<Fn>(std::move(fn)), promise = std::move(promise),
                           gate = std::move(gate), owner = CurrentMessageOwner()]() mutable {
        const MessageOwnerScope scope(owner);
        std::optional<R> value;
        std::exception_ptr failure;
        try {
            value.emplace((*body)());
        } catch (abi::__forced_unwind &) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        body.reset();
        try {
            if (failure) {
                promise->set_exception(failure);
            } else {
                promise->set_value(std::move(*value));
            }
        } catch (...) {
        }
        if (gate) gate->JobEnded();
    });
    return {std::move(task), std::move(future)};
}

template <typename Fn>
std::future<JobValue<Fn>> SubmitPoolJob(ThreadPool &pool, Fn fn) {
    auto [task, future] = MakePoolJob(std::move(fn), nullptr);
    std::vector<ThreadPool::Task> tasks;
    tasks.push_back(std::move(task));
    pool.SubmitTasks(tasks);
    return std::move(future);
}

template <typename Fn>
std::future<JobValue<Fn>> SubmitGatedJob(const std::shared_ptr<JobGate> &gate, Fn fn, JobRoad road = JobRoad::pool) {
    auto [task, future] = MakePoolJob(std::move(fn), gate);
    gate->Submit(std::move(task), road);
    return std::move(future);
}

template <typename Fn>
std::future<JobValue<Fn>> MakeDeferredJob(Fn fn) {
    return std::async(std::launch::deferred, std::move(fn));
}

template <typename R>
bool IsDeferred(const std::future<R> &future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::deferred;
}

inline constexpr std::chrono::milliseconds kJobWaitSlice{16};

// Waits until a pool job has ended, in slices; between them the caller
// delivers the messages the jobs queued and calls `check`, which runs the
// host's signal handlers: Ctrl+C leaves from here. A deferred job is left
// for its take.
template <typename R, typename Check = void (*)()>
void AwaitJob(const std::future<R> &future, Check check = &CheckHostSignals) {
    if (IsDeferred(future)) return;
    for (;;) {
        {
            BlockingWait wait;
            if (future.wait_for(kJobWaitSlice) == std::future_status::ready) return;
        }
        FlushPendingOutputs();
        check();
    }
}

// Waits for a job still running on the pool; a deferred job or one already
// taken is left alone. Never throws.
template <typename R>
void WaitIfRunning(std::future<R> &future) noexcept {
    if (!future.valid() || IsDeferred(future)) return;
    BlockingWait wait;
    future.wait();
}

}  // namespace libzel::detail
