#include "libzel/solve/parallel_jobs.hpp"

#include <algorithm>

namespace libzel::detail {

JobGate::~JobGate() {
    // The call ends its threads; any left would end the process when destroyed.
    for (auto &thread : threads_) {
        if (thread.joinable()) thread.detach();
    }
}

void JobGate::Submit(ThreadPool::Task task, JobRoad road) {
    Held held{std::move(task), road};
    std::lock_guard lock(mutex_);
    if (closed_) return;  // dropped: its future reports a broken promise
    if (running_ >= limit_) {
        held_.push_back(std::move(held));
        return;
    }
    ++running_;
    try {
        Dispatch(held);
    } catch (...) {
        --running_;
        throw;
    }
}

void JobGate::JobEnded() noexcept {
    std::optional<Held> next;
    std::lock_guard lock(mutex_);
    if (closed_ || held_.empty()) {
        --running_;
        return;
    }
    next.emplace(std::move(held_.front()));
    held_.pop_front();
    try {
        Dispatch(*next);
    } catch (...) {
        // No thread or no memory: the job is dropped and its future reports
        // a broken promise; the next job to end starts the one after it.
        --running_;
    }
}

void JobGate::Dispatch(Held &held) {
    if (held.road == JobRoad::pool) {
        std::vector<ThreadPool::Task> tasks;
        tasks.push_back(std::move(held.task));
        pool_.SubmitTasks(tasks);
        return;
    }
    for_threads_.push_back(std::move(held.task));
    if (for_threads_.size() <= idle_threads_) {
        work_.notify_one();
        return;
    }
    if (threads_.size() >= limit_) return;  // a busy thread takes it next
    try {
        threads_.reserve(threads_.size() + 1);
        threads_.emplace_back([gate = shared_from_this()] { gate->ThreadLoop(); });
    } catch (...) {
        // Without any thread of the call the job would never run.
        if (!threads_.empty()) return;
        for_threads_.pop_back();
        throw;
    }
}

void JobGate::ThreadLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!for_threads_.empty()) {
            {
                ThreadPool::Task task = std::move(for_threads_.front());
                for_threads_.pop_front();
                lock.unlock();
                task();  // a job task stores what it throws
            }
            lock.lock();
            continue;
        }
        if (closed_) return;
        ++idle_threads_;
        work_.wait(lock);
        --idle_threads_;
    }
}

void JobGate::Close() noexcept {
    std::deque<Held> held;
    std::deque<ThreadPool::Task> waiting;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        held.swap(held_);
        waiting.swap(for_threads_);
    }
    work_.notify_all();
}

std::vector<std::thread> JobGate::TakeThreads() noexcept {
    Close();
    std::lock_guard lock(mutex_);
    return std::exchange(threads_, {});
}

void JobGate::JoinThreads() noexcept {
    std::vector<std::thread> threads = TakeThreads();
    if (threads.empty()) return;
    BlockingWait wait;
    for (auto &thread : threads) thread.join();
}

void JobGate::LeaveThreads() noexcept {
    for (auto &thread : TakeThreads()) thread.detach();
}

std::string JobLengthMessage(std::string_view argument) {
    return std::string(argument) + " must have the same length as that of the model or client";
}

void CheckConcurrency(std::int32_t concurrency) {
    if (concurrency < 0) throw std::invalid_argument("concurrency must be greater than or equal to 0");
}

std::size_t JobLimitForCall(std::int32_t concurrency, std::size_t jobs) {
    CheckConcurrency(concurrency);
    if (concurrency > 0) return static_cast<std::size_t>(concurrency);
    return std::max<std::size_t>(std::min(jobs, 4 * HardwareThreads), 1);
}

}  // namespace libzel::detail
