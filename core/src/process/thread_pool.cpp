#include "libzel/process/thread_pool.hpp"

#include <new>
#include <system_error>

#include "libzel/process/blocking_wait.hpp"

namespace libzel {
namespace {

thread_local const ThreadPool *current_pool = nullptr;
thread_local std::optional<std::size_t> worker_index;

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
}

bool ThreadPool::IsWorkerThread() const { return current_pool == this; }

std::size_t UsableThreads(std::size_t cap) {
    if (GlobalThreadPool.IsWorkerThread()) return 1;
    return std::min({NumThreads, GlobalThreadPool.worker_count(), cap});
}

void ThreadPool::WaitIdle(std::unique_lock<std::mutex> &lock) {
    resizing_ = true;
    // With no worker (every thread failed to start) queued tasks cannot run:
    // they wait for the workers that the next Start makes.
    idle_.wait(lock, [this] { return (queue_.empty() || worker_count_ == 0) && busy_ == 0; });
    resizing_ = false;
}

void ThreadPool::StopWorkers(std::vector<std::jthread> &workers) {
    for (auto &w : workers) w.request_stop();
    for (auto it = workers.rbegin(); it != workers.rend(); ++it) {
        if (it->joinable()) it->join();
    }
    workers.clear();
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
    busy_ = 0;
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
        worker_count_ = n;
    }
    for (std::size_t i = first; i < n; ++i) {
        try {
            workers_.push_back(thread_starter(
                [this, i](std::stop_token stop) { WorkerLoop(std::move(stop), i); }, i));
        } catch (...) {
            // Only started workers count: a busy count that never drains
            // would make the next resize wait forever.
            {
                std::lock_guard lock(mutex_);
                busy_ -= n - i;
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
    }
    // A non-empty queue means every waiting worker was already woken and keeps
    // taking tasks until the queue is empty.
    if (was_empty) wake_.notify_all();
}

void ThreadPool::WorkerLoop(std::stop_token stop, std::size_t index) {
    current_pool = this;
    worker_index = index;
    if (on_worker_start_) on_worker_start_(index);
    for (;;) {
        Task task;
        {
            std::unique_lock lock(mutex_);
            --busy_;
            if (resizing_ && busy_ == 0 && queue_.empty()) idle_.notify_all();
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
    if (on_worker_exit_) on_worker_exit_(index);
    worker_index.reset();
    current_pool = nullptr;
}

}  // namespace libzel
