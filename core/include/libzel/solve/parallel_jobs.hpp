// The pieces of parallel_solve that know nothing of clients: broadcasting
// per-job arguments, sizing the worker pool for the call, and starting a job
// either on the pool or as a deferred call for the calling thread.
//
// Invariants:
// 1. A pool job owns its bound arguments and drops them on the worker before
//    its value or exception is stored: once the caller has the result, the
//    job holds nothing of the caller's (Python objects included).
// 2. A deferred job runs only when its future is asked for the value, on the
//    thread that asks; one never taken is destroyed without running.
// 3. A failing call waits for every started pool job (see WaitIfRunning)
//    before it leaves, but for Ctrl+C, whose running jobs are left to end on
//    their own (SolveInParallel).
// 4. Every wait for a pool job is a BlockingWait: the host's other threads,
//    and pool jobs that call into the host, run while the caller waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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

// The worker count for the call, or none when the pool stays as it is.
// `concurrency` 0 grows the pool to one worker per job, at most four per
// hardware thread (those workers mostly wait for a solver); a positive value
// sets it. Throws std::invalid_argument for a negative value.
std::optional<std::size_t> PoolSizeForCall(std::int32_t concurrency, std::size_t jobs, std::size_t current);
void CheckConcurrency(std::int32_t concurrency);

// Sizes a pool for one call (to `workers`, or not at all) and gives the size
// back when the call ends. Calls may overlap, as parallel_solve from several
// Python threads does: the size the first of them found is restored when the
// last of them ends, whatever order they end in.
class PoolSizeScope {
  public:
    PoolSizeScope(ThreadPool &pool, std::optional<std::size_t> workers);
    ~PoolSizeScope();
    PoolSizeScope(const PoolSizeScope &) = delete;
    PoolSizeScope &operator=(const PoolSizeScope &) = delete;

  private:
    ThreadPool &pool_;
};

// Hands a call's pool jobs to the pool at most `limit` at a time, the rest in
// order as running ones end: the call keeps to its worker count even when
// its jobs wait inside the host's code, where the pool would start spares
// for anything still queued (see ThreadPool::HostCall).
class JobGate {
  public:
    JobGate(ThreadPool &pool, std::size_t limit) : pool_(pool), limit_(limit == 0 ? 1 : limit) {}

    void Submit(ThreadPool::Task task);
    // Called by each job once it has ended: the next held one starts.
    void JobEnded();

  private:
    ThreadPool &pool_;
    const std::size_t limit_;
    std::mutex mutex_;
    std::size_t running_ = 0;
    std::deque<ThreadPool::Task> held_;
};

template <typename Fn>
using JobValue = std::invoke_result_t<Fn &>;

// A task that runs `fn` into the promise of the returned future, and then
// tells `gate`, when there is one, that it has ended.
template <typename Fn>
std::pair<ThreadPool::Task, std::future<JobValue<Fn>>> MakePoolJob(Fn fn, std::shared_ptr<JobGate> gate) {
    using R = JobValue<Fn>;
    auto promise = std::make_shared<std::promise<R>>();
    std::future<R> future = promise->get_future();
    ThreadPool::Task task([body = std::make_unique<Fn>(std::move(fn)), promise = std::move(promise),
                           gate = std::move(gate)]() mutable {
        std::optional<R> value;
        std::exception_ptr failure;
        try {
            value.emplace((*body)());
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
std::future<JobValue<Fn>> SubmitGatedJob(const std::shared_ptr<JobGate> &gate, Fn fn) {
    auto [task, future] = MakePoolJob(std::move(fn), gate);
    gate->Submit(std::move(task));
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
