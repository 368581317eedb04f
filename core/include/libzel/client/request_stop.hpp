// The requests of an interruptible call's work, whichever client makes them
// and wherever its HttpClient was built: the call stops them all when it is
// interrupted or fails (RunInterruptible), so no request of a call outlives it.
//
// Invariants:
//   1. A request belongs to the stop of the thread it runs on, and to each
//      stop that one lies within (a call made inside another call's work).
//   2. Once a stop is stopped, its requests in flight are stopped
//      (HttpClient::Stop) and each one that starts later is stopped at once.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace libzel {

class HttpClient;

namespace detail {

class RequestStop : public std::enable_shared_from_this<RequestStop> {
  public:
    // Within the stop of the calling thread, if any.
    RequestStop();
    RequestStop(const RequestStop &) = delete;
    RequestStop &operator=(const RequestStop &) = delete;

    // Never blocks beyond a short lock; safe to call more than once.
    void Stop() noexcept;

  private:
    friend class RequestInFlight;

    std::mutex mutex_;
    bool stopped_ = false;
    std::vector<HttpClient *> requests_;
    std::shared_ptr<RequestStop> outer_;
};

// The requests of this thread belong to `stop` for the scope's lifetime.
// The scope keeps it alive; the thread's own record of it is a plain pointer.
class RequestStopScope {
  public:
    explicit RequestStopScope(std::shared_ptr<RequestStop> stop) noexcept;
    ~RequestStopScope();
    RequestStopScope(const RequestStopScope &) = delete;
    RequestStopScope &operator=(const RequestStopScope &) = delete;

  private:
    std::shared_ptr<RequestStop> stop_;
    RequestStop *outer_;
};

// One request of `http` on this thread, for the scope's lifetime.
class RequestInFlight {
  public:
    explicit RequestInFlight(HttpClient &http);
    ~RequestInFlight();
    RequestInFlight(const RequestInFlight &) = delete;
    RequestInFlight &operator=(const RequestInFlight &) = delete;

  private:
    void Leave() noexcept;

    HttpClient &http_;
    std::shared_ptr<RequestStop> stop_;
};

}  // namespace detail
}  // namespace libzel
