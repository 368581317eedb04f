#include "libzel/client/request_stop.hpp"

#include <algorithm>
#include <new>
#include <utility>

#include "libzel/client/http_client.hpp"

namespace libzel::detail {
namespace {

thread_local std::shared_ptr<RequestStop> current;

}  // namespace

RequestStop::RequestStop() : outer_(current) {}

void RequestStop::Stop() noexcept {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (HttpClient *http : requests_) http->Stop();
}

RequestStopScope::RequestStopScope(std::shared_ptr<RequestStop> stop) noexcept : outer_(std::move(current)) {
    current = std::move(stop);
}

RequestStopScope::~RequestStopScope() { current = std::move(outer_); }

RequestInFlight::RequestInFlight(HttpClient &http) : http_(http), stop_(current) {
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
