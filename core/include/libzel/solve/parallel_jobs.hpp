// The pieces of parallel_solve that know nothing of clients: broadcasting
// per-job arguments, the call's share of the pool, and starting a job: on
// the pool, or as a deferred call for the calling thread.
//
// Invariants:
// 1. A pool job owns its bound arguments and drops them before its value or
//    exception is stored: once the caller has the result, the job holds
//    nothing of the caller's.
// 2. A deferred job runs only when it is taken, on the thread that takes it;
//    one never taken is destroyed without running.
// 3. A call has at most its limit of pool jobs in flight (JobGate), and the
//    pool has a worker for each of them (ThreadPool::EnterCall): one call's
//    jobs never queue behind another's.
// 4. A job that no worker has started can be taken back by the call: to run
//    it on the calling thread, or to drop it when the call fails.
// 5. Every wait for a job is a BlockingWait in slices.
#pragma once

#include <chrono>
#include <condition_variable>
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
#include "libzel/process/caught.hpp"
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

// The call's limit of pool jobs in flight and its share of the pool's
// workers: `concurrency`, or when it is 0 one per job. Throws
// std::invalid_argument for a negative value.
std::size_t JobLimitForCall(std::int32_t concurrency, std::size_t jobs);
void CheckConcurrency(std::int32_t concurrency);

// A call's share of the pool for its lifetime (ThreadPool::EnterCall): the
// pool grows by what the calls in need and gives it back when they leave,
// whatever order they leave in.
class PoolSizeScope {
  public:
    PoolSizeScope(ThreadPool &pool, std::size_t workers) : pool_(pool), workers_(workers) {
        pool.EnterCall(workers);
    }
    ~PoolSizeScope() { pool_.LeaveCall(workers_); }
    PoolSizeScope(const PoolSizeScope &) = delete;
    PoolSizeScope &operator=(const PoolSizeScope &) = delete;

  private:
    ThreadPool &pool_;
    std::size_t workers_;
};

// Starts a call's pool jobs, at most `limit` at a time, the rest in job order
// as running ones end. Make it with std::make_shared: the jobs share it.
class JobGate : public std::enable_shared_from_this<JobGate> {
  public:
    JobGate(ThreadPool &pool, std::size_t limit, std::size_t jobs)
        : pool_(pool), limit_(limit == 0 ? 1 : limit), tickets_(jobs) {}
    JobGate(const JobGate &) = delete;
    JobGate &operator=(const JobGate &) = delete;

    // Job `index` (below the count given at construction) starts now, or once
    // a running one has ended.
    void Submit(std::size_t index, ThreadPool::Task task);
    // Called by each job once it has ended: the next held one starts.
    void JobEnded() noexcept;
    // The task of job `index` when it waits on the pool's queue for a
    // worker, off the queue; empty when it is held back, runs or has ended.
    ThreadPool::Task TakeBackQueued(std::size_t index);
    // Drops every job that no worker has started; their futures report a
    // broken promise. Nothing starts afterwards.
    void Close() noexcept;

  private:
    struct Held {
        std::size_t index;
        ThreadPool::Task task;
    };
    // Under the lock: queues the job on the pool, whose worker is woken
    // once the lock is let go.
    void Dispatch(Held &held);

    ThreadPool &pool_;
    const std::size_t limit_;
    std::mutex mutex_;
    // Under the mutex: the jobs started and not ended, those held back, the
    // pool's ticket of each job sent to the pool, and whether it is closed.
    std::size_t running_ = 0;
    std::deque<Held> held_;
    std::vector<std::optional<ThreadPool::Ticket>> tickets_;
    bool closed_ = false;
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
    // The job logs for the thread that makes it, whichever thread starts it.
    ThreadPool::Task task([body = std::make_unique<Fn>(std::move(fn)), promise = std::move(promise),
                           gate = std::move(gate), owner = CurrentMessageOwner()]() mutable {
        const MessageOwnerScope scope(owner);
        std::optional<R> value;
        std::exception_ptr failure;
        try {
            value.emplace((*body)());
        } catch (...) {
            failure = CaughtException();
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
std::future<JobValue<Fn>> SubmitGatedJob(const std::shared_ptr<JobGate> &gate, std::size_t index, Fn fn) {
    auto [task, future] = MakePoolJob(std::move(fn), gate);
    gate->Submit(index, std::move(task));
    return std::move(future);
}

// A job that runs on the thread that takes it, when it takes it; one never
// taken is dropped without running. (std::async's deferred state catches the
// unwind that ends a thread by its type, which binds a reference to nothing.)
template <typename R>
class DeferredJob {
  public:
    DeferredJob() = default;
    template <typename Fn>
    explicit DeferredJob(Fn fn) : body_(std::make_unique<Body<Fn>>(std::move(fn))) {}

    bool valid() const noexcept { return body_ != nullptr; }
    // Runs the job here; it is taken even when it throws.
    R Take() {
        const std::unique_ptr<Base> body = std::move(body_);
        return body->Run();
    }

  private:
    struct Base {
        virtual ~Base() = default;
        virtual R Run() = 0;
    };
    template <typename Fn>
    struct Body : Base {
        explicit Body(Fn fn) : fn(std::move(fn)) {}
        R Run() override { return fn(); }
        Fn fn;
    };
    std::unique_ptr<Base> body_;
};

template <typename Fn>
DeferredJob<JobValue<Fn>> MakeDeferredJob(Fn fn) {
    return DeferredJob<JobValue<Fn>>(std::move(fn));
}

// Waits in slices until a pool job has ended; `between` runs between two
// slices with the host lock held (it delivers messages, runs the host's
// signal handlers, or runs the job here when no worker has taken it).
template <typename R, typename Between>
void AwaitJob(const std::future<R> &future, Between between) {
    for (;;) {
        between();
        BlockingWait wait;
        if (future.wait_for(kWaitSlice) == std::future_status::ready) return;
    }
}

}  // namespace libzel::detail
