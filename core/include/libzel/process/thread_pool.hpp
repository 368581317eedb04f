// The process-wide worker pool and its parallel loops. It carries native work
// only: no task calls into the host language, so no task waits for anything
// a host thread holds.
//
// Invariants:
// 1. Tasks are taken in FIFO order.
// 2. A loop runs serially on the calling thread when its range is empty, when
//    one chunk is asked for, or when the caller is itself a worker of this
//    pool, so no worker ever waits on the pool.
// 3. The caller of a loop runs the last chunk itself, waits for every chunk
//    (also when one fails) and then rethrows its own exception, else the
//    first stored one in chunk order.
// 4. The pool knows each worker by a control block of its own (Worker: its
//    thread, a retire flag and an ended flag), never by a thread id.
// 5. Sizing never waits for a task: growing starts workers, shrinking retires
//    the surplus ones, which end after their current task. Calls that need
//    workers of their own (EnterCall) add up: the pool has at least its own
//    size and at least the sum of the needs of the calls in, and gives a
//    call's need back when it leaves. A thread that cannot be started leaves
//    a call with the workers there are.
// 6. No thread is joined under the pool's mutex or with the host lock held:
//    retired workers are joined, once they have ended, by a later sizing in a
//    BlockingWait; the destructor (of pools other than the global one, which
//    lasts as long as the process) runs the queue, ends every worker and
//    joins them the same way.
// 7. A submitter may take back its queued tasks that no worker has started
//    (TakeBack) and run them itself: no thread waits for a task that only
//    waits for a worker.
// 8. Each queued task wakes one waiting worker, after every mutex is let go
//    (the pool's, and the submitter's own: QueueTasks, then Wake). A worker
//    that wakes to retire while tasks wait hands its wake-up on, so a task
//    never waits while a worker sleeps.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "libzel/process/caught.hpp"

namespace libzel {

namespace detail {

template <typename R>
void WaitAll(std::vector<std::future<R>> &futures) {
    for (auto &f : futures) f.wait();
}

template <typename R>
std::vector<R> GetAll(std::vector<std::future<R>> &futures) {
    std::vector<R> values;
    values.reserve(futures.size());
    for (auto &f : futures) values.push_back(f.get());
    return values;
}

}  // namespace detail

class ThreadPool {
  public:
    using Hook = std::function<void(std::size_t)>;

    // A move-only callable stored inline, so queueing a chunk allocates
    // nothing beyond the queue's own storage.
    class Task {
      public:
        static constexpr std::size_t kCapacity = 64;

        Task() = default;
        template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Task>>>
        Task(F &&f) {  // NOLINT(google-explicit-constructor)
            using Fn = std::decay_t<F>;
            static_assert(sizeof(Fn) <= kCapacity && alignof(Fn) <= alignof(std::max_align_t),
                          "task does not fit inline");
            ::new (static_cast<void *>(storage_)) Fn(std::forward<F>(f));
            ops_ = &kOps<Fn>;
        }
        Task(Task &&other) noexcept { MoveFrom(other); }
        Task &operator=(Task &&other) noexcept {
            if (this != &other) {
                Reset();
                MoveFrom(other);
            }
            return *this;
        }
        Task(const Task &) = delete;
        Task &operator=(const Task &) = delete;
        ~Task() { Reset(); }

        void operator()() { ops_->invoke(storage_); }
        explicit operator bool() const { return ops_ != nullptr; }

      private:
        struct Ops {
            void (*invoke)(void *);
            void (*move)(void *, void *);
            void (*destroy)(void *);
        };
        template <typename Fn>
        static constexpr Ops kOps = {
            [](void *p) { (*static_cast<Fn *>(p))(); },
            [](void *from, void *to) {
                ::new (to) Fn(std::move(*static_cast<Fn *>(from)));
                static_cast<Fn *>(from)->~Fn();
            },
            [](void *p) { static_cast<Fn *>(p)->~Fn(); },
        };

        void MoveFrom(Task &other) noexcept {
            if (other.ops_) {
                other.ops_->move(other.storage_, storage_);
                ops_ = std::exchange(other.ops_, nullptr);
            }
        }
        void Reset() noexcept {
            if (ops_) std::exchange(ops_, nullptr)->destroy(storage_);
        }

        alignas(std::max_align_t) unsigned char storage_[kCapacity];
        const Ops *ops_ = nullptr;
    };

    // One chunk of a loop: the body shared by all chunks of one submission.
    template <typename Index, typename Body>
    struct RangeJob {
        std::shared_ptr<const Body> body;
        Index begin;
        Index end;
    };

    // Starts a thread that runs `loop` for worker `index`; replaceable so
    // tests can make a start fail.
    using ThreadStarter = std::thread (*)(std::function<void()> loop, std::size_t index);
    static ThreadStarter thread_starter;

    // Starts `worker_count` workers (0 means the hardware thread count), each
    // of which calls `start_hook` with its index before it takes work. Throws
    // std::system_error when a thread cannot be started.
    explicit ThreadPool(std::size_t worker_count, Hook start_hook = {});
    // The same, but where the system starts no further thread the pool keeps
    // the workers that did start, none at worst (its loops then run on the
    // caller); its own size stays `worker_count`, which later sizings start
    // the missing workers towards.
    struct AsManyAsStart {};
    ThreadPool(std::size_t worker_count, AsManyAsStart);
    // Runs the queued tasks, then ends every worker and joins it.
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    // Sets the pool's own size (0 means the hardware thread count) without
    // waiting for any task: adds workers, or retires the surplus ones, never
    // going below what the calls in need (EnterCall). When a thread cannot be
    // started, the pool keeps the workers that did start and throws
    // std::system_error.
    void Resize(std::size_t worker_count);
    // A call that needs `worker_count` workers of its own for a while: the
    // pool grows by what the calls in need beyond its own size, and gives it
    // back when the call leaves (LeaveCall with the same count). Where no
    // further thread starts, the call goes on with the workers there are.
    void EnterCall(std::size_t worker_count) noexcept;
    void LeaveCall(std::size_t worker_count) noexcept;

    // Queues the tasks in order and wakes a worker for each; returns the
    // ticket of the first, the others following it one by one.
    using Ticket = std::uint64_t;
    template <typename Range>
    Ticket SubmitTasks(Range &&tasks);
    // The same without the wake-up, for a submitter that holds a mutex of its
    // own: it calls Wake with the number of tasks once it has let go of it.
    template <typename Range>
    Ticket QueueTasks(Range &&tasks);
    void Wake(std::size_t tasks) noexcept;
    // The task of `ticket` when no worker has taken it yet, off the queue;
    // an empty task otherwise.
    Task TakeBack(Ticket ticket);

    // The futures of a submission's chunks, and the ticket of the first.
    template <typename R>
    struct Submitted {
        std::vector<std::future<R>> futures;
        Ticket first = 0;
    };

    template <typename R, typename Index, typename Body>
    Submitted<R> SubmitRange(Index begin, Index end, Body body, std::size_t chunks);

    template <typename R, typename Index, typename Body>
    Submitted<R> SubmitRangeJobs(std::vector<RangeJob<Index, Body>> jobs);

    template <typename Index, typename Body>
    void ParallelFor(Index begin, Index end, std::size_t chunks, Body &&body);

    template <typename Index, typename Body>
    auto ParallelCollect(Index begin, Index end, std::size_t chunks, Body &&body)
        -> std::vector<std::invoke_result_t<Body &, Index, Index>>;

    bool IsWorkerThread() const;
    // The workers that take tasks (retired ones not counted).
    std::size_t worker_count() const { return worker_count_.load(std::memory_order_relaxed); }
    // The size of the constructor or of the last Resize.
    std::size_t own_size() const { return own_size_.load(std::memory_order_relaxed); }

    // fork() copies only the forking thread, so the mutex is held across it:
    // LockForFork before, UnlockAfterFork in the parent, ForgetWorkersAfterFork
    // in the child. The child has none of the parent's workers: they, their
    // queue and the waits on them are abandoned (neither joined nor
    // destroyed), and its loops run serially until the next Resize.
    void LockForFork() noexcept;
    void UnlockAfterFork() noexcept;
    void ForgetWorkersAfterFork() noexcept;

  private:
    struct Worker {
        std::thread thread;
        std::size_t index = 0;
        bool retire = false;  // under the mutex: take no further task
        bool ended = false;   // under the mutex: touches the pool no more
    };
    using Workers = std::vector<std::unique_ptr<Worker>>;

    // A task, its ticket, and the message owner of the thread that queued
    // it, whose messages the task logs.
    struct Queued {
        Task task;
        Ticket ticket;
        std::uint64_t owner;
    };

    void WorkerLoop(Worker &self);
    // Queues without waking a worker.
    Ticket Enqueue(std::vector<Task> &batch);
    // Runs the chunks of `submitted` that no worker has started, then waits
    // for the others.
    template <typename R>
    void RunOrWait(Submitted<R> &submitted, bool run);
    // Under the lock.
    void GrowTo(std::size_t n);
    void ShrinkTo(std::size_t n);
    void SizeTo(std::size_t n);
    // Under the lock: the own size or the calls' needs, whichever is larger.
    std::size_t Target() const { return std::max(own_size_.load(std::memory_order_relaxed), needed_); }
    // Unlocks, wakes the retired workers and joins those that have ended.
    void FinishSizing(std::unique_lock<std::mutex> &lock);
    static void Join(Workers &workers) noexcept;

    // Serial when allowed; otherwise the split point of the caller's chunk.
    template <typename Index>
    std::optional<Index> CallerChunkBegin(Index begin, Index end, std::size_t &chunks) const;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    Hook on_worker_start_;
    // Under the mutex: the queue, the workers that take tasks (by index), the
    // retired ones until they are joined, what the calls in need, and whether
    // the destructor waits for the queue to empty.
    std::deque<Queued> queue_;
    Ticket next_ticket_ = 0;
    Workers workers_;
    Workers retired_;
    std::size_t needed_ = 0;
    bool draining_ = false;
    // Written under the mutex, read anywhere.
    std::atomic<std::size_t> worker_count_{0};
    std::atomic<std::size_t> own_size_{0};
};

// Set at load: the hardware thread count (1 when unknown), the pool with that
// many workers, and the limit that set_num_threads changes (read by any thread).
extern const std::size_t HardwareThreads;
extern ThreadPool &GlobalThreadPool;
extern std::atomic<std::size_t> NumThreads;

// The threads a parallel loop of the global pool may use now: 1 on one of its
// workers (a nested loop runs serially), else the smallest of NumThreads, the
// pool's worker count and the loop's own `cap`.
std::size_t UsableThreads(std::size_t cap);

// ---------------------------------------------------------------------------

template <typename Range>
ThreadPool::Ticket ThreadPool::QueueTasks(Range &&tasks) {
    std::vector<Task> batch;
    for (auto &&t : tasks) batch.emplace_back(std::move(t));
    return Enqueue(batch);
}

template <typename Range>
ThreadPool::Ticket ThreadPool::SubmitTasks(Range &&tasks) {
    std::vector<Task> batch;
    for (auto &&t : tasks) batch.emplace_back(std::move(t));
    const Ticket first = Enqueue(batch);
    Wake(batch.size());
    return first;
}

template <typename R, typename Index, typename Body>
ThreadPool::Submitted<R> ThreadPool::SubmitRangeJobs(std::vector<RangeJob<Index, Body>> jobs) {
    Submitted<R> submitted;
    auto &futures = submitted.futures;
    std::vector<Task> batch;
    futures.reserve(jobs.size());
    batch.reserve(jobs.size());
    for (auto &job : jobs) {
        std::promise<R> promise;
        futures.push_back(promise.get_future());
        batch.emplace_back([job = std::move(job), promise = std::move(promise)]() mutable {
            try {
                if constexpr (std::is_same_v<R, int>) {
                    (*job.body)(job.begin, job.end);
                    promise.set_value(0);
                } else {
                    promise.set_value((*job.body)(job.begin, job.end));
                }
            } catch (...) {
                std::exception_ptr caught = CaughtException();
                try {
                    promise.set_exception(caught);
                } catch (...) {
                }
            }
        });
    }
    submitted.first = Enqueue(batch);
    Wake(batch.size());
    return submitted;
}

template <typename R, typename Index, typename Body>
ThreadPool::Submitted<R> ThreadPool::SubmitRange(Index begin, Index end, Body body, std::size_t chunks) {
    if (begin >= end) return {};
    auto shared = std::make_shared<const Body>(std::move(body));
    if (chunks == 0) chunks = std::max<std::size_t>(worker_count(), 1);
    const Index len = end - begin;
    const Index n = static_cast<Index>(std::min<std::uint64_t>(len, chunks));
    const Index q = len / n;
    const Index r = len % n;
    std::vector<RangeJob<Index, Body>> jobs;
    jobs.reserve(n);
    for (Index i = 0; i < n; ++i) {
        Index b = begin + q * i + std::min(i, r);
        Index e = (i + 1 == n) ? end : begin + q * (i + 1) + std::min<Index>(i + 1, r);
        jobs.push_back({shared, b, e});
    }
    return SubmitRangeJobs<R>(std::move(jobs));
}

template <typename Index>
std::optional<Index> ThreadPool::CallerChunkBegin(Index begin, Index end, std::size_t &chunks) const {
    if (begin >= end || chunks <= 1 || worker_count() == 0 || IsWorkerThread()) return std::nullopt;
    chunks = static_cast<std::size_t>(std::min<std::uint64_t>(chunks, end - begin));
    if (chunks <= 1) return std::nullopt;
    const std::uint64_t len = end - begin;
    return static_cast<Index>(begin + len * (chunks - 1) / chunks);
}

template <typename R>
void ThreadPool::RunOrWait(Submitted<R> &submitted, bool run) {
    // Taken back in order; one a worker took ends as soon as it runs.
    for (std::size_t k = 0; k < submitted.futures.size(); ++k) {
        Task task = TakeBack(submitted.first + k);
        if (task && run) task();  // a chunk stores what it throws
    }
    detail::WaitAll(submitted.futures);
}

template <typename Index, typename Body>
void ThreadPool::ParallelFor(Index begin, Index end, std::size_t chunks, Body &&body) {
    auto split = CallerChunkBegin(begin, end, chunks);
    if (!split) {
        body(begin, end);
        return;
    }
    using Fn = std::decay_t<Body>;
    auto submitted = SubmitRange<int>(begin, *split, Fn(body), chunks - 1);
    std::exception_ptr own;
    try {
        body(*split, end);
    } catch (...) {
        own = CaughtException();
    }
    // After a failure of its own, the caller drops the chunks no worker took.
    RunOrWait(submitted, !own);
    if (own) std::rethrow_exception(own);
    for (auto &f : submitted.futures) f.get();
}

template <typename Index, typename Body>
auto ThreadPool::ParallelCollect(Index begin, Index end, std::size_t chunks, Body &&body)
    -> std::vector<std::invoke_result_t<Body &, Index, Index>> {
    using R = std::invoke_result_t<Body &, Index, Index>;
    std::vector<R> values;
    auto split = CallerChunkBegin(begin, end, chunks);
    if (!split) {
        values.push_back(body(begin, end));
        return values;
    }
    using Fn = std::decay_t<Body>;
    auto submitted = SubmitRange<R>(begin, *split, Fn(body), chunks - 1);
    std::optional<R> own_value;
    std::exception_ptr own;
    try {
        own_value.emplace(body(*split, end));
    } catch (...) {
        own = CaughtException();
    }
    RunOrWait(submitted, !own);
    if (own) std::rethrow_exception(own);
    values = detail::GetAll(submitted.futures);
    values.push_back(std::move(*own_value));
    return values;
}

}  // namespace libzel
