#include "libzel/client/request_stop.hpp"

#include <algorithm>
#include <new>
#include <utility>

#include "libzel/client/http_client.hpp"

namespace libzel::detail {
namespace {

// Trivially destroyed: a thread-local with a destructor registers it on the
// thread's first use, under the system loader's lock, which another
// library's load holds through its initialisers; a call's new thread would
// wait for that load. The scope that set it owns the stop.
thread_local RequestStop *current = nullptr;

std::shared_ptr<RequestStop> Current() { return current != nullptr ? current->shared_from_this() : nullptr; }

}  // namespace

RequestStop::RequestStop() : outer_(Current()) {}

void RequestStop::Stop() noexcept {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (HttpClient *http : requests_) http->Stop();
}

RequestStopScope::RequestStopScope(std::shared_ptr<RequestStop> stop) noexcept
    : stop_(std::move(stop)), outer_(std::exchange(current, stop_.get())) {}

RequestStopScope::~RequestStopScope() { current = outer_; }

RequestInFlight::RequestInFlight(HttpClient &http) : http_(http), stop_(Current()) {
    try {
        for (RequestStop *stop = stop_.get(); stop != nullptr; stop = stop->outer_.get()) {
            std::lock_guard lock(stop->mutex_);
            stop->requests_.push_back(&http_);
            if (stop->stopped_) http_.Stop();
        }
    } catch (const std::bad_alloc &) {
        Leave();
        throw;
    }
}

RequestInFlight::~RequestInFlight() { Leave(); }

void RequestInFlight::Leave() noexcept {
    for (RequestStop *stop = stop_.get(); stop != nullptr; stop = stop->outer_.get()) {
        std::lock_guard lock(stop->mutex_);
        std::erase(stop->requests_, &http_);
    }
}

}  // namespace libzel::detail
