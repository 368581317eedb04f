// The process-wide worker pool and its parallel loops.
//
// Invariants:
// - Tasks are taken in FIFO order; `busy` counts workers that are not waiting
//   for work.
// - A loop runs serially on the calling thread when its range is empty, when
//   one chunk is asked for, or when the caller is itself a worker of this pool,
//   so no worker ever waits on the pool.
// - The caller of a loop runs the last chunk itself, waits for every chunk
//   (also when one fails) and then rethrows its own exception, else the first
//   stored one in chunk order.
// - A worker inside a HostCall runs the host's code (a Python client), which
//   may wait for anything, also for tasks it has another thread submit. So a
//   queued task never waits for such workers alone: when every live worker is
//   inside one, a spare worker is started, which ends once the queue is empty.
// - The pool's own waits (resizing, destruction) do not wait for workers
//   inside a HostCall. Resizing stops them after their task, destruction
//   leaves them to end on their own; either way they take no further task.
#pragma once

#include <algorithm>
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
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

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

    // Starts a thread for worker `index`; replaceable so tests can make a start fail.
    using ThreadStarter = std::jthread (*)(std::function<void(std::stop_token)>, std::size_t index);
    static ThreadStarter thread_starter;

    explicit ThreadPool(std::size_t worker_count, Hook start_hook = {});
    ~ThreadPool();
    ThreadPool(const ThreadPool &) = delete;
    ThreadPool &operator=(const ThreadPool &) = delete;

    // Replaces the workers (0 means the hardware thread count). When a thread
    // cannot be started, the pool keeps the workers that did start and throws.
    void Start(std::size_t worker_count, Hook start_hook = {});
    // Waits until no task is queued and every worker is idle, then Start.
    void Resize(std::size_t worker_count, Hook start_hook = {});
    // Adds workers up to `worker_count` (more than there are) without waiting:
    // running and queued tasks go on. When a thread cannot be started, the
    // pool keeps the workers that did start and throws.
    void Grow(std::size_t worker_count);

    template <typename Range>
    void SubmitTasks(Range &&tasks);

    template <typename R, typename Index, typename Body>
    std::vector<std::future<R>> SubmitRange(Index begin, Index end, Body body, std::size_t chunks);

    template <typename R, typename Index, typename Body>
    std::vector<std::future<R>> SubmitRangeJobs(std::vector<RangeJob<Index, Body>> jobs);

    template <typename Index, typename Body>
    void ParallelFor(Index begin, Index end, std::size_t chunks, Body &&body);

    template <typename Index, typename Body>
    auto ParallelCollect(Index begin, Index end, std::size_t chunks, Body &&body)
        -> std::vector<std::invoke_result_t<Body &, Index, Index>>;

    bool IsWorkerThread() const;
    std::size_t worker_count() const { return worker_count_; }

    // Marks the calling thread, when it is a worker of this pool, as inside
    // the host's code for the scope's lifetime; scopes nest.
    class HostCall {
      public:
        explicit HostCall(ThreadPool &pool);
        ~HostCall();
        HostCall(const HostCall &) = delete;
        HostCall &operator=(const HostCall &) = delete;

      private:
        ThreadPool *pool_ = nullptr;  // set on the outermost scope of a worker
        bool counted_ = false;        // on a worker: counted in its depth
    };

    // For the child of fork() only, where the parent's workers do not exist:
    // abandons them, their queue and the locks they may have held (neither
    // joined nor destroyed) and leaves a pool without workers, whose loops run
    // serially until the next Start or Resize.
    void ForgetWorkersAfterFork() noexcept;

  private:
    void WorkerLoop(std::stop_token stop, std::size_t index, bool spare);
    void WaitIdle(std::unique_lock<std::mutex> &lock);
    bool IsIdle() const;
    void StopWorkers(std::vector<std::jthread> &workers);
    void Enqueue(std::vector<Task> &batch);
    bool InHostCall(std::thread::id id) const;
    // Under the lock: a spare for a queue that only workers inside a host
    // call could take, and the joins of the threads that have ended.
    void StartSpareIfStuck();
    void JoinEnded();

    // Serial when allowed; otherwise the split point of the caller's chunk.
    template <typename Index>
    std::optional<Index> CallerChunkBegin(Index begin, Index end, std::size_t &chunks) const;

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::condition_variable idle_;
    Hook on_worker_exit_;
    Hook on_worker_start_;
    std::deque<Task> queue_;
    std::size_t busy_ = 0;
    std::size_t worker_count_ = 0;
    std::vector<std::jthread> workers_;
    bool resizing_ = false;
    // Under the lock: the workers inside a HostCall; every thread running
    // WorkerLoop (spares and stopped workers still in their task included);
    // spares, and workers stopped inside a host call, until they are joined
    // after they have ended (`ended`).
    std::vector<std::thread::id> in_host_;
    std::size_t live_ = 0;
    std::vector<std::jthread> spares_;
    std::vector<std::jthread> leaving_;
    std::vector<std::thread::id> ended_;
};

// Set at load: the hardware thread count (1 when unknown), the pool with that
// many workers, and the limit that set_num_threads changes.
extern const std::size_t HardwareThreads;
extern ThreadPool &GlobalThreadPool;
extern std::size_t NumThreads;

// The threads a parallel loop of the global pool may use now: 1 on one of its
// workers (a nested loop runs serially), else the smallest of NumThreads, the
// pool's worker count and the loop's own `cap`.
std::size_t UsableThreads(std::size_t cap);

// ---------------------------------------------------------------------------

template <typename Range>
void ThreadPool::SubmitTasks(Range &&tasks) {
    std::vector<Task> batch;
    for (auto &&t : tasks) batch.emplace_back(std::move(t));
    Enqueue(batch);
}

template <typename R, typename Index, typename Body>
std::vector<std::future<R>> ThreadPool::SubmitRangeJobs(std::vector<RangeJob<Index, Body>> jobs) {
    std::vector<std::future<R>> futures;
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
                try {
                    promise.set_exception(std::current_exception());
                } catch (...) {
                }
            }
        });
    }
    Enqueue(batch);
    return futures;
}

template <typename R, typename Index, typename Body>
std::vector<std::future<R>> ThreadPool::SubmitRange(Index begin, Index end, Body body,
                                                    std::size_t chunks) {
    if (begin >= end) return {};
    auto shared = std::make_shared<const Body>(std::move(body));
    if (chunks == 0) chunks = std::max<std::size_t>(worker_count_, 1);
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
    if (begin >= end || chunks <= 1 || worker_count_ == 0 || IsWorkerThread()) return std::nullopt;
    chunks = static_cast<std::size_t>(std::min<std::uint64_t>(chunks, end - begin));
    if (chunks <= 1) return std::nullopt;
    const std::uint64_t len = end - begin;
    return static_cast<Index>(begin + len * (chunks - 1) / chunks);
}

template <typename Index, typename Body>
void ThreadPool::ParallelFor(Index begin, Index end, std::size_t chunks, Body &&body) {
    auto split = CallerChunkBegin(begin, end, chunks);
    if (!split) {
        body(begin, end);
        return;
    }
    using Fn = std::decay_t<Body>;
    auto futures = SubmitRange<int>(begin, *split, Fn(body), chunks - 1);
    std::exception_ptr own;
    try {
        body(*split, end);
    } catch (...) {
        own = std::current_exception();
    }
    detail::WaitAll(futures);
    if (own) std::rethrow_exception(own);
    for (auto &f : futures) f.get();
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
    auto futures = SubmitRange<R>(begin, *split, Fn(body), chunks - 1);
    std::optional<R> own_value;
    std::exception_ptr own;
    try {
        own_value.emplace(body(*split, end));
    } catch (...) {
        own = std::current_exception();
    }
    detail::WaitAll(futures);
    if (own) std::rethrow_exception(own);
    values = detail::GetAll(futures);
    values.push_back(std::move(*own_value));
    return values;
}

}  // namespace libzel
