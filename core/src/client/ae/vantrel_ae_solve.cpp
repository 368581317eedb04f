// Sending an engine request: one exchange on the synchronous route, or a job
// submission followed by polls of the job's location on the asynchronous
// one. Every exchange and every wait is interruptible.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "libzel/client/ae/vantrel_ae_client.hpp"
#include "libzel/client/http_client.hpp"
#include "libzel/client/interruptible.hpp"
#include "libzel/client/secret_mask.hpp"
#include "libzel/client/service_text.hpp"
#include "libzel/format.hpp"
#include "libzel/json/json_reader.hpp"
#include "libzel/process/fork_held_mutex.hpp"
#include "libzel/process/log.hpp"

namespace libzel {
namespace {

using SteadyClock = std::chrono::steady_clock;

double MillisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

void Sleep(double milliseconds) { SleepInterruptibly(std::chrono::duration<double, std::milli>(milliseconds)); }

void LogWarnings(const VantrelAEClientResult &result) {
    for (const std::string &warning : result.warnings) Log(LogLevel::warning, detail::EscapedServiceText(warning));
}

SecretMask ClientSecrets(const VantrelAEClient &client) {
    return SecretMask::ForClient(client.token.Get(), client.url.Get(), client.proxy.Get());
}

// The texts of an answer that reach logs and printed records.
void MaskResult(VantrelAEClientResult &result, const SecretMask &secrets) {
    if (secrets.Empty()) return;
    for (std::string &warning : result.warnings) warning = secrets.Apply(warning);
    result.version = secrets.Apply(result.version);
    result.submitted_at = secrets.Apply(result.submitted_at);
    result.started_at = secrets.Apply(result.started_at);
}

// Guards every client's version cache: a holder copies a few texts.
using VersionCacheMutex = LeafMutex<struct VersionCacheLock>;

}  // namespace

namespace detail {

double FirstPollWait(double budget_ms) noexcept { return budget_ms < 1000 ? budget_ms : 1000; }

double RunningPollWait(double budget_ms, double remaining_ms) noexcept {
    const double floor = std::clamp(std::floor(std::trunc(budget_ms) / 100), 100.0, 1000.0);
    return std::max(std::trunc(remaining_ms), floor);
}

}  // namespace detail

// Every text of the service (error bodies, job locations, error members,
// warnings) may echo a secret of the settings: errors and results leave
// here with those masked.
VantrelAEClientResult VantrelAEClient::Solve(const json::MutableDocument &request) const {
    // One Ctrl+C scope over the whole exchange: in the core alone, between
    // two interruptible calls (a poll and the wait after it) the watch stays
    // and a press is kept for the next call, where a scope per call would
    // hand the press to the program's handler. (Python keeps a press pending
    // until the next call looks.)
    const SigintGuard sigint;
    const SecretMask secrets = ClientSecrets(*this);
    VantrelAEClientResult result = secrets.Guard([&] {
        std::string text = request.Write();
        // Before any traffic, so the copy exists even when the service is out of reach.
        if (const auto *path = RequestCopyPath()) detail::WriteRequestCopy(*path, text);
        const OptionalMilliseconds &limit = parameters.time_limit_ms.Get();
        const OptionalMilliseconds &threshold = values_.async_threshold_ms;
        if (limit && threshold && limit->count() > threshold->count()) return SolveAsyncImpl(std::move(text));
        return SolveSyncImpl(std::move(text));
    });
    MaskResult(result, secrets);
    LogWarnings(result);
    return result;
}

VantrelAEClientResult VantrelAEClient::SolveSyncImpl(std::string &&request) const {
    HttpClient http(values_.url, values_.proxy);
    const std::string token = values_.token;
    const bool compress = values_.compression;
    const auto start = SteadyClock::now();
    // The cancel hook stops the connection and the worker is joined before
    // the interrupt leaves, so the work may use the objects of this frame.
    const std::string body = RunInterruptible(
        [&] {
            http.GetRequest("/v1/health", &HttpClient::HandleStatusError, HttpClient::OnErrorNoResponse{}, token,
                            false);
            return http.PostRequest("/v1/sync/solve", request, "application/json", &detail::PostStatusError,
                                    HttpClient::OnErrorNoResponse{}, token, compress, false);
        },
        [&http] { http.Stop(); });
    const double elapsed = MillisecondsSince(start);

    if (const auto *path = ResponseCopyPath()) detail::WriteDataFile(*path, body, "the response");
    try {
        const json::Document answer = json::Document::Parse(body);
        VantrelAEClientResult result = json::Cast<VantrelAEClientResult>(answer.Root());
        result.response_time = Milliseconds(elapsed);
        return result;
    } catch (const std::runtime_error &) {
        throw detail::ParseFailure(body);
    }
}

VantrelAEClientResult VantrelAEClient::SolveAsyncImpl(std::string &&request) const {
    HttpClient http(values_.url, values_.proxy);
    const std::string token = values_.token;
    const bool compress = values_.compression;
    const auto start = SteadyClock::now();
    auto stop = [&http] { http.Stop(); };

    const std::string location = RunInterruptible(
        [&] {
            http.GetRequest("/v1/health", &HttpClient::HandleStatusError, HttpClient::OnErrorNoResponse{}, token,
                            false);
            return detail::SubmitJob(http, "/v1/async/solve", request, token, compress, [](json::Value answer) {
                return json::Cast<VantrelAEClientJob>(answer).location.value();
            });
        },
        stop);
    detail::CheckJobLocation(location);

    auto reference = start;
    const double budget = parameters.time_limit_ms.Get().value_or(Milliseconds(10000.0)).count();
    const double first_wait = detail::FirstPollWait(budget);
    Sleep(first_wait);

    double elapsed = 0.0;
    VantrelAEClientResult result;
    for (;;) {
        const detail::JobPoll poll = RunInterruptible([&] { return detail::PollJob(http, location, token); }, stop);
        elapsed = std::chrono::duration<double, std::milli>(poll.arrived - start).count();
        const json::Object answer = poll.answer.Root().AsObject();
        const VantrelAEClientJobStatus status = detail::ReadJobStatus(answer);
        if (status == VantrelAEClientJobStatus::Submitted || status == VantrelAEClientJobStatus::Waiting) {
            Log(LogLevel::debug, "async job is waiting to run");
            reference = SteadyClock::now();
            Sleep(first_wait);
            continue;
        }
        if (status == VantrelAEClientJobStatus::InProgress) {
            const double remaining = budget - MillisecondsSince(reference);
            const double shown = std::clamp(std::trunc(remaining), -9.0e18, 9.0e18);
            Log(LogLevel::debug, Format("async job is running and estimated remaining time is {} ms",
                                        static_cast<long long>(shown)));
            Sleep(detail::RunningPollWait(budget, remaining));
            continue;
        }
        const auto *copy_path = ResponseCopyPath();
        if (copy_path) detail::WriteDataFile(*copy_path, answer.AsValue().Write(), "the response");
        if (status == VantrelAEClientJobStatus::Error)
            throw std::runtime_error(detail::GetResponseErrorMessage(answer));
        try {
            result = json::Cast<VantrelAEClientResult>(answer.AsValue());
        } catch (...) {
            throw detail::ParseFailure(answer.AsValue().Write());
        }
        break;
    }
    result.response_time = Milliseconds(elapsed);
    return result;
}

std::string VantrelAEClient::GetVersion() const {
    const SecretMask secrets = ClientSecrets(*this);
    return secrets.Apply(secrets.Guard([&] {
        HttpClient http(values_.url, values_.proxy);
        const std::string token = values_.token;
        const std::string body = RunInterruptible(
            [&] {
                return http.GetRequest("/v1/health", &HttpClient::HandleStatusError, HttpClient::OnErrorNoResponse{},
                                       token, false);
            },
            [&http] { http.Stop(); });
        try {
            const json::Document answer = json::Document::Parse(body);
            return json::Cast<VantrelAEClientHealth>(answer.Root()).version;
        } catch (const std::runtime_error &) {
            throw detail::ParseFailure(body);
        }
    }));
}

std::string VantrelAEClient::GetCachedVersion() const {
    std::string url = values_.url;
    std::string token = values_.token;
    {
        std::lock_guard lock(VersionCacheMutex::Get());
        const auto &entry = version_cache_->entry;
        if (entry && entry->url == url && entry->token == token) return entry->version;
    }
    // Fetched unlocked: two threads that miss together both ask, the later store wins.
    std::string version = GetVersion();
    std::lock_guard lock(VersionCacheMutex::Get());
    version_cache_->entry = VersionCache::Entry{std::move(url), std::move(token), version};
    return version;
}

}  // namespace libzel
