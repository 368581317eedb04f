#include "libzel/process/thread_pool.hpp"

#include <new>
#include <system_error>

#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/log.hpp"
#include "libzel/process/thread_start.hpp"

namespace libzel {
namespace {

thread_local const ThreadPool *current_pool = nullptr;

std::thread StartWorker(std::function<void()> loop, std::size_t) { return StartThread(std::move(loop)); }

std::size_t WorkersFor(std::size_t n) { return n != 0 ? n : std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

ThreadPool::ThreadStarter ThreadPool::thread_starter = &StartWorker;

ThreadPool::ThreadPool(std::size_t worker_count, Hook start_hook) : on_worker_start_(std::move(start_hook)) {
    const std::size_t n = WorkersFor(worker_count);
    std::unique_lock lock(mutex_);
    own_size_ = n;
    try {
        GrowTo(n);
    } catch (...) {
        // No destructor runs for a pool that failed to start: the workers
        // that did start end and are joined here.
        ShrinkTo(0);
        Workers started = std::move(retired_);
        retired_.clear();
        lock.unlock();
        wake_.notify_all();
        Join(started);
        throw;
    }
}

ThreadPool::ThreadPool(std::size_t worker_count, AsManyAsStart) {
    const std::size_t n = WorkersFor(worker_count);
    std::unique_lock lock(mutex_);
    own_size_ = n;
    try {
        GrowTo(n);
    } catch (const std::system_error &) {
    }
}

ThreadPool::~ThreadPool() {
    Workers all;
    {
        std::unique_lock lock(mutex_);
        draining_ = true;
        drained_.wait(lock, [this] { return queue_.empty() || workers_.empty(); });
        for (auto &worker : workers_) worker->retire = true;
        all = std::move(workers_);
        for (auto &worker : retired_) all.push_back(std::move(worker));
        retired_.clear();
        worker_count_ = 0;
    }
    wake_.notify_all();
    Join(all);
}

bool ThreadPool::IsWorkerThread() const { return current_pool == this; }

std::size_t UsableThreads(std::size_t cap) {
    if (GlobalThreadPool.IsWorkerThread()) return 1;
    return std::min({NumThreads.load(std::memory_order_relaxed), GlobalThreadPool.worker_count(), cap});
}

void ThreadPool::GrowTo(std::size_t n) {
    workers_.reserve(n);
    while (workers_.size() < n) {
        auto worker = std::make_unique<Worker>();
        worker->index = workers_.size();
        Worker *self = worker.get();
        // The new thread waits for the mutex, held here, before it looks at
        // its control block.
        worker->thread = thread_starter([this, self] { WorkerLoop(*self); }, self->index);
        workers_.push_back(std::move(worker));
        worker_count_ = workers_.size();
    }
}

void ThreadPool::ShrinkTo(std::size_t n) {
    retired_.reserve(retired_.size() + workers_.size());
    while (workers_.size() > n) {
        workers_.back()->retire = true;
        retired_.push_back(std::move(workers_.back()));
        workers_.pop_back();
    }
    worker_count_ = workers_.size();
}

void ThreadPool::SizeTo(std::size_t n) {
    if (n > workers_.size()) {
        GrowTo(n);
    } else {
        ShrinkTo(n);
    }
}

void ThreadPool::FinishSizing(std::unique_lock<std::mutex> &lock) {
    Workers ended;
    std::erase_if(retired_, [&](std::unique_ptr<Worker> &worker) {
        if (!worker->ended) return false;
        ended.push_back(std::move(worker));
        return true;
    });
    const bool waiting = !retired_.empty();
    lock.unlock();
    if (waiting) wake_.notify_all();
    Join(ended);
}

void ThreadPool::Join(Workers &workers) noexcept {
    if (workers.empty()) return;
    // An ended worker only has its exit left, but the host lock is no part
    // of any wait for a thread.
    BlockingWait wait;
    for (auto &worker : workers) {
        if (worker->thread.joinable()) worker->thread.join();
    }
    workers.clear();
}

void ThreadPool::Resize(std::size_t worker_count) {
    const std::size_t n = WorkersFor(worker_count);
    std::unique_lock lock(mutex_);
    own_size_ = n;
    // Workers that do start stay even when a later one fails.
    struct Finish {
        ThreadPool &pool;
        std::unique_lock<std::mutex> &lock;
        ~Finish() { pool.FinishSizing(lock); }
    } finish{*this, lock};
    SizeTo(Target());
}

void ThreadPool::EnterCall(std::size_t worker_count) noexcept {
    std::unique_lock lock(mutex_);
    needed_ += worker_count;
    try {
        if (Target() > workers_.size()) GrowTo(Target());
    } catch (...) {
        // The call goes on with the workers there are; a caller runs its own
        // tasks that no worker takes (TakeBack).
    }
    FinishSizing(lock);
}

void ThreadPool::LeaveCall(std::size_t worker_count) noexcept {
    std::unique_lock lock(mutex_);
    needed_ -= std::min(needed_, worker_count);
    try {
        SizeTo(Target());
    } catch (...) {
        // A pool that cannot start its threads keeps the workers it has.
    }
    FinishSizing(lock);
}

ThreadPool::Task ThreadPool::TakeBack(Ticket ticket) {
    std::lock_guard lock(mutex_);
    // Tickets rise along the queue.
    for (auto it = queue_.begin(); it != queue_.end() && it->ticket <= ticket; ++it) {
        if (it->ticket != ticket) continue;
        Task task = std::move(it->task);
        queue_.erase(it);
        if (draining_ && queue_.empty()) drained_.notify_all();
        return task;
    }
    return {};
}

void ThreadPool::LockForFork() noexcept { mutex_.lock(); }

void ThreadPool::UnlockAfterFork() noexcept { mutex_.unlock(); }

void ThreadPool::ForgetWorkersAfterFork() noexcept {
    // Joining a copied handle, or waiting on a condition variable that counts
    // waiters which do not exist here, would crash or hang the child: each
    // is written over with a fresh one instead.
    new (&workers_) Workers();
    new (&retired_) Workers();
    new (&queue_) std::deque<Queued>();
    new (&wake_) std::condition_variable();
    new (&drained_) std::condition_variable();
    needed_ = 0;
    draining_ = false;
    worker_count_ = 0;
    // The forking thread may itself have been a worker; here it is not.
    current_pool = nullptr;
    mutex_.unlock();
}

ThreadPool::Ticket ThreadPool::Enqueue(std::vector<Task> &batch) {
    if (batch.empty()) return 0;
    const std::uint64_t owner = CurrentMessageOwner();
    std::lock_guard lock(mutex_);
    const Ticket first = next_ticket_;
    const std::size_t before = queue_.size();
    try {
        for (auto &t : batch) queue_.push_back({std::move(t), first + (queue_.size() - before), owner});
    } catch (...) {
        // All or nothing: a caller that fails here unwinds, and a chunk
        // left queued would run against its dead stack frame.
        queue_.resize(before);
        throw;
    }
    next_ticket_ = first + batch.size();
    return first;
}

void ThreadPool::Wake(std::size_t tasks) noexcept {
    // One worker per task: waking every idle worker for each task would
    // cost n * n wake-ups when n workers wait for n tasks one by one.
    const std::size_t n = std::min(tasks, worker_count());
    for (std::size_t k = 0; k < n; ++k) wake_.notify_one();
}

void ThreadPool::WorkerLoop(Worker &self) {
    current_pool = this;
    if (on_worker_start_) on_worker_start_(self.index);
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return self.retire || !queue_.empty(); });
        if (self.retire) break;
        {
            Queued queued = std::move(queue_.front());
            queue_.pop_front();
            if (draining_ && queue_.empty()) drained_.notify_all();
            lock.unlock();
            try {
                const MessageOwnerScope owner(queued.owner);
                queued.task();
            } catch (...) {
                // Plain tasks have nobody to report to; chunk tasks store theirs.
                CaughtException();
            }
        }
        lock.lock();
    }
    // The wake-up that ended the wait may have been meant for a task.
    const bool tasks_wait = !queue_.empty();
    lock.unlock();
    if (tasks_wait) wake_.notify_one();
    lock.lock();
    current_pool = nullptr;
    self.ended = true;
}

}  // namespace libzel
