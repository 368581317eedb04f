#include "libzel/process/thread_pool.hpp"

#include <new>
#include <system_error>

#include "libzel/process/blocking_wait.hpp"

namespace libzel {
namespace {

thread_local const ThreadPool *current_pool = nullptr;
thread_local std::optional<std::size_t> worker_index;
thread_local std::size_t host_call_depth = 0;

// Joins the threads of `threads` whose ids are in `ended` and forgets both.
void JoinThreadsThatEnded(std::vector<std::jthread> &threads, std::vector<std::thread::id> &ended) {
    std::erase_if(threads, [&](std::jthread &thread) {
        const auto it = std::find(ended.begin(), ended.end(), thread.get_id());
        if (it == ended.end()) return false;
        ended.erase(it);
        thread.join();
        return true;
    });
}

std::jthread StartThread(std::function<void(std::stop_token)> loop, std::size_t) {
    return std::jthread(std::move(loop));
}

}  // namespace

ThreadPool::ThreadStarter ThreadPool::thread_starter = &StartThread;

ThreadPool::ThreadPool(std::size_t worker_count, Hook start_hook) : on_worker_exit_([](std::size_t) {}) {
    Start(worker_count, std::move(start_hook));
}

ThreadPool::~ThreadPool() {
    {
        std::unique_lock lock(mutex_);
        WaitIdle(lock);
    }
    StopWorkers(workers_);
    std::unique_lock lock(mutex_);
    // Spares end once the queue is empty; only threads inside the host's
    // code may still run.
    idle_.wait(lock, [this] { return live_ == in_host_.size(); });
    JoinEnded();
    // Those still inside the host's code (a client left running by Ctrl+C
    // at exit) end on their own.
    for (auto &thread : leaving_) thread.detach();
    for (auto &thread : spares_) thread.detach();
}

bool ThreadPool::IsWorkerThread() const { return current_pool == this; }

std::size_t UsableThreads(std::size_t cap) {
    if (GlobalThreadPool.IsWorkerThread()) return 1;
    return std::min({NumThreads, GlobalThreadPool.worker_count(), cap});
}

// With no worker (every thread failed to start) queued tasks cannot run:
// they wait for the workers that the next Start makes. Workers inside a host
// call count as idle: what they run may never end.
bool ThreadPool::IsIdle() const { return (queue_.empty() || worker_count_ == 0) && busy_ == in_host_.size(); }

void ThreadPool::WaitIdle(std::unique_lock<std::mutex> &lock) {
    resizing_ = true;
    idle_.wait(lock, [this] { return IsIdle(); });
    resizing_ = false;
}

bool ThreadPool::InHostCall(std::thread::id id) const {
    return std::find(in_host_.begin(), in_host_.end(), id) != in_host_.end();
}

void ThreadPool::StopWorkers(std::vector<std::jthread> &workers) {
    for (auto &w : workers) w.request_stop();
    {
        // Those inside a host call end after their task, joined once they have.
        std::lock_guard lock(mutex_);
        std::erase_if(workers, [&](std::jthread &w) {
            if (!w.joinable() || !InHostCall(w.get_id())) return false;
            leaving_.push_back(std::move(w));
            return true;
        });
    }
    std::vector<std::thread::id> joined;
    for (auto it = workers.rbegin(); it != workers.rend(); ++it) {
        if (!it->joinable()) continue;
        joined.push_back(it->get_id());
        it->join();
    }
    workers.clear();
    // An id may be reused by the next thread: no joined one stays listed.
    std::lock_guard lock(mutex_);
    std::erase_if(ended_, [&](std::thread::id id) { return std::ranges::find(joined, id) != joined.end(); });
}

void ThreadPool::JoinEnded() {
    JoinThreadsThatEnded(leaving_, ended_);
    JoinThreadsThatEnded(spares_, ended_);
}

void ThreadPool::StartSpareIfStuck() {
    if (worker_count_ == 0 || queue_.empty() || in_host_.size() < live_) return;
    JoinEnded();
    const std::size_t index = worker_count_ + spares_.size();
    try {
        // Room first: a started thread must never be dropped, which joins it.
        spares_.reserve(spares_.size() + 1);
        spares_.push_back(thread_starter(
            [this, index](std::stop_token stop) { WorkerLoop(std::move(stop), index, true); }, index));
    } catch (...) {
        // The queue waits for a worker to come back from the host.
        return;
    }
    ++busy_;
    ++live_;
}

ThreadPool::HostCall::HostCall(ThreadPool &pool) {
    if (!pool.IsWorkerThread()) return;
    counted_ = true;
    if (host_call_depth++ != 0) return;
    pool_ = &pool;
    std::lock_guard lock(pool.mutex_);
    pool.in_host_.push_back(std::this_thread::get_id());
    if (pool.resizing_ && pool.IsIdle()) pool.idle_.notify_all();
    pool.StartSpareIfStuck();
}

ThreadPool::HostCall::~HostCall() {
    if (!counted_) return;
    --host_call_depth;
    if (pool_ == nullptr) return;
    std::lock_guard lock(pool_->mutex_);
    const auto it = std::find(pool_->in_host_.begin(), pool_->in_host_.end(), std::this_thread::get_id());
    if (it != pool_->in_host_.end()) pool_->in_host_.erase(it);
}

void ThreadPool::Start(std::size_t n, Hook start_hook) {
    on_worker_start_ = std::move(start_hook);
    if (n == 0) n = std::max(1u, std::thread::hardware_concurrency());
    {
        std::vector<std::jthread> old;
        old.swap(workers_);
        StopWorkers(old);
    }
    {
        // No worker runs now: loops must not split work for the old count if
        // the steps below fail.
        std::lock_guard lock(mutex_);
        worker_count_ = 0;
        JoinEnded();
    }
    // Stopped workers left the busy count at zero.
    Grow(n);
}

void ThreadPool::ForgetWorkersAfterFork() noexcept {
    // Only the forking thread was copied. Joining a copied handle, or waiting
    // on a lock or condition variable that a vanished worker held, would crash
    // or hang the child: each is written over with a fresh one instead.
    new (&workers_) std::vector<std::jthread>();
    new (&queue_) std::deque<Task>();
    new (&mutex_) std::mutex();
    new (&wake_) std::condition_variable_any();
    new (&idle_) std::condition_variable();
    new (&in_host_) std::vector<std::thread::id>();
    new (&spares_) std::vector<std::jthread>();
    new (&leaving_) std::vector<std::jthread>();
    new (&ended_) std::vector<std::thread::id>();
    busy_ = 0;
    live_ = 0;
    worker_count_ = 0;
    resizing_ = false;
    // The forking thread may itself have been a worker; here it is not.
    current_pool = nullptr;
    worker_index.reset();
}

void ThreadPool::Resize(std::size_t n, Hook start_hook) {
    {
        // Running tasks may need the host lock to end.
        BlockingWait wait;
        std::unique_lock lock(mutex_);
        WaitIdle(lock);
    }
    Start(n, std::move(start_hook));
}

void ThreadPool::Grow(std::size_t n) {
    const std::size_t first = workers_.size();
    if (n <= first) return;
    workers_.reserve(n);
    {
        std::lock_guard lock(mutex_);
        busy_ += n - first;
        live_ += n - first;
        worker_count_ = n;
    }
    for (std::size_t i = first; i < n; ++i) {
        try {
            workers_.push_back(thread_starter(
                [this, i](std::stop_token stop) { WorkerLoop(std::move(stop), i, false); }, i));
        } catch (...) {
            // Only started workers count: a busy count that never drains
            // would make the next resize wait forever.
            {
                std::lock_guard lock(mutex_);
                busy_ -= n - i;
                live_ -= n - i;
                worker_count_ = i;
            }
            idle_.notify_all();
            throw;
        }
    }
}

void ThreadPool::Enqueue(std::vector<Task> &batch) {
    if (batch.empty()) return;
    bool was_empty;
    {
        std::lock_guard lock(mutex_);
        was_empty = queue_.empty();
        const std::size_t before = queue_.size();
        try {
            for (auto &t : batch) queue_.push_back(std::move(t));
        } catch (...) {
            // All or nothing: a caller that fails here unwinds, and a chunk
            // left queued would run against its dead stack frame.
            queue_.resize(before);
            throw;
        }
        StartSpareIfStuck();
    }
    // A non-empty queue means every waiting worker was already woken and keeps
    // taking tasks until the queue is empty.
    if (was_empty) wake_.notify_all();
}

void ThreadPool::WorkerLoop(std::stop_token stop, std::size_t index, bool spare) {
    current_pool = this;
    worker_index = index;
    if (on_worker_start_ && !spare) on_worker_start_(index);
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            --busy_;
            if (resizing_ && IsIdle()) idle_.notify_all();
            if (spare && queue_.empty()) break;
            wake_.wait(lock, stop, [this] { return !queue_.empty(); });
            if (stop.stop_requested()) break;
            task = std::move(queue_.front());
            queue_.pop_front();
            ++busy_;
        }
        try {
            task();
        } catch (...) {
            // Plain tasks have nobody to report to; chunk tasks store theirs.
        }
    }
    if (on_worker_exit_ && !spare) on_worker_exit_(index);
    worker_index.reset();
    current_pool = nullptr;
    std::lock_guard lock(mutex_);
    --live_;
    // The queue may have waited for this thread, which left before taking it.
    StartSpareIfStuck();
    ended_.push_back(std::this_thread::get_id());
    idle_.notify_all();
}

}  // namespace libzel
