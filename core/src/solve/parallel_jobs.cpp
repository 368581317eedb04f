#include "libzel/solve/parallel_jobs.hpp"

#include <algorithm>

namespace libzel::detail {

void JobGate::Submit(std::size_t index, ThreadPool::Task task) {
    Held held{index, std::move(task)};
    {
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
    pool_.Wake(1);
}

void JobGate::JobEnded() noexcept {
    std::optional<Held> next;
    {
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
            // No memory: the job is dropped and its future reports a broken
            // promise; the next job to end starts the one after it.
            --running_;
            return;
        }
    }
    pool_.Wake(1);
}

void JobGate::Dispatch(Held &held) {
    std::vector<ThreadPool::Task> tasks;
    tasks.push_back(std::move(held.task));
    tickets_[held.index] = pool_.QueueTasks(tasks);
}

ThreadPool::Task JobGate::TakeBackQueued(std::size_t index) {
    std::lock_guard lock(mutex_);
    if (!tickets_[index]) return {};
    ThreadPool::Task task = pool_.TakeBack(*tickets_[index]);
    if (task) tickets_[index].reset();
    return task;
}

void JobGate::Close() noexcept {
    std::deque<Held> held;
    std::vector<ThreadPool::Task> queued;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        held.swap(held_);
        for (auto &ticket : tickets_) {
            if (!ticket) continue;
            try {
                if (ThreadPool::Task task = pool_.TakeBack(*ticket)) queued.push_back(std::move(task));
            } catch (...) {
                // No memory to keep it: a worker runs it, and the call waits for it.
            }
            ticket.reset();
        }
    }
    // Dropped outside the lock: a task's arguments go with it.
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
    return std::max<std::size_t>(jobs, 1);
}

}  // namespace libzel::detail
