// Sending a legacy request: "/health" first, then one exchange on the
// synchronous route, or a job submission followed by polls of the job's
// location on the asynchronous one. Every exchange and every wait is
// interruptible.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "libzel/client/brellwin/brellwin_client.hpp"
#include "libzel/client/http_client.hpp"
#include "libzel/client/interruptible.hpp"
#include "libzel/client/secret_mask.hpp"
#include "libzel/client/service_jobs.hpp"
#include "libzel/client/service_text.hpp"
#include "libzel/format.hpp"
#include "libzel/json/json_reader.hpp"
#include "libzel/process/log.hpp"

namespace libzel {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Status = BrellwinClientJobStatus;

constexpr std::chrono::milliseconds kPollPause{1000};
constexpr std::int64_t kDefaultJobBudgetMs = 10000;

// The pauses between polls count in the unit of the retry waits, so a test
// that shortens those shortens these too.
void PauseBetweenPolls(std::chrono::milliseconds nominal) {
    using Milli = std::chrono::duration<double, std::milli>;
    SleepInterruptibly(Milli(nominal) * (Milli(detail::RetryWaitUnit()) / std::chrono::seconds(1)));
}

std::int64_t WholeMillisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

SecretMask ClientSecrets(const BrellwinClient &client) {
    return SecretMask::ForClient(client.token.Get(), client.url.Get(), client.proxy.Get());
}

// The texts of an answer that reach logs and printed records.
void MaskResult(BrellwinClientResult &result, const SecretMask &secrets) {
    if (secrets.Empty()) return;
    result.message = secrets.Apply(result.message);
    result.execution_parameters.version = secrets.Apply(result.execution_parameters.version);
}

// A solution answer of `size` bytes. The reader's own failures become
// ParseFailure with `text`; a list too long for the answer passes through as
// itself, unless `any_failure` asks to report that as ParseFailure too.
BrellwinClientResult ReadResult(json::Value answer, std::size_t size, std::string_view text, bool any_failure) {
    try {
        return detail::ReadBrellwinResult(answer, size);
    } catch (const std::runtime_error &) {
        throw detail::ParseFailure(text);
    } catch (const std::exception &) {
        if (any_failure) throw detail::ParseFailure(text);
        throw;
    }
}

// The token is the caller's copy: the request thread never reads the client.
std::string GetHealth(HttpClient &http, std::string token) {
    return RunInterruptible(
        [&] {
            return http.GetRequest("/health", &HttpClient::HandleStatusError, HttpClient::OnErrorNoResponse{},
                                   token, false);
        },
        [&http] { http.Stop(); });
}

}  // namespace

namespace detail {

void CheckBrellwinCount(const std::optional<int> &value, std::string_view name) {
    if (value && *value < 0) throw std::invalid_argument(Format("{} must be >= 0", name));
}

std::string ReadHealthVersion(std::string_view answer) {
    std::optional<json::Document> document;
    try {
        document.emplace(json::Document::Parse(answer));
    } catch (const std::runtime_error &) {
        throw detail::ParseFailure(answer);
    }
    // JSON without a version text: no member is out of range, anything else
    // is an absent text.
    const json::Value root = document->Root();
    if (!root.IsObject()) throw std::bad_optional_access();
    const json::Value version = root.AsObject().at("version");
    if (!version.IsString()) throw std::bad_optional_access();
    return std::string(version.StringView());
}

bool TakesAsyncJobs(std::string_view version) noexcept {
    if (version.size() < 3 || !version.starts_with("0.")) return false;
    const std::size_t dot = version.find('.', 2);
    if (dot == std::string_view::npos) return false;
    std::string_view minor = version.substr(2, dot - 2);
    const bool negative = minor.starts_with('-');
    if (negative) minor.remove_prefix(1);
    std::int64_t value = 0;
    std::size_t digits = 0;
    while (digits < minor.size() && minor[digits] >= '0' && minor[digits] <= '9') {
        value = value * 10 + (minor[digits] - '0');
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return false;
        ++digits;
    }
    if (digits == 0) return false;
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) return false;
    return value >= 9;
}

std::int64_t RunningJobPause(std::int64_t remaining_ms, std::int64_t budget_ms) noexcept {
    const std::int64_t step = budget_ms < 10000 ? 100 : std::min<std::int64_t>(budget_ms / 100, 1000);
    return std::max(step, remaining_ms);
}

}  // namespace detail

BrellwinClientResult BrellwinClient::Solve(const json::MutableDocument &request) const {
    // One Ctrl+C scope over the whole exchange: in the core alone, between
    // two interruptible calls (a poll and the wait after it) the watch stays
    // and a press is kept for the next call, where a scope per call would
    // hand the press to the program's handler. (Python keeps a press pending
    // until the next call looks.)
    const SigintGuard sigint;
    const SecretMask secrets = ClientSecrets(*this);
    BrellwinClientResult result = secrets.Guard([&] {
        std::string text = request.Write();
        // Before any traffic, so the copy exists even when the service is out of reach.
        if (const auto *path = detail::DataCopyPath(values_.write_request_data))
            detail::WriteRequestCopy(*path, text);
        HttpClient http(values_.url, values_.proxy);
        const std::string health = GetHealth(http, values_.token);
        const auto &timeout = parameters.timeout.Get();
        const auto &threshold = values_.async_threshold;
        // The version counts only when the settings ask for a job.
        const bool wants_job = timeout && threshold && *timeout > *threshold;
        if (wants_job && detail::TakesAsyncJobs(detail::ReadHealthVersion(health)))
            return SolveAsyncImpl(http, std::move(text));
        return SolveSyncImpl(http, std::move(text));
    });
    MaskResult(result, secrets);
    if (!result.message.empty()) Log(LogLevel::warning, detail::EscapedServiceText(result.message));
    return result;
}

BrellwinClientResult BrellwinClient::SolveSyncImpl(HttpClient &http, std::string &&request) const {
    const std::string token = values_.token;
    const bool compress = values_.compression;
    const auto start = SteadyClock::now();
    // The cancel hook stops the connection and the worker is joined before
    // the interrupt leaves, so the work may use the objects of this frame.
    const std::string body = RunInterruptible(
        [&] {
            return http.PostRequest("/solve", request, "application/json", &detail::PostStatusError,
                                    HttpClient::OnErrorNoResponse{}, token, compress, false);
        },
        [&http] { http.Stop(); });
    const Milliseconds elapsed = SteadyClock::now() - start;

    if (const auto *path = detail::DataCopyPath(values_.write_response_data))
        detail::WriteDataFile(*path, body, "the response");
    BrellwinClientResult result;
    try {
        const json::Document answer = json::Document::Parse(body);
        result = ReadResult(answer.Root(), body.size(), body, false);
    } catch (const std::runtime_error &) {
        throw detail::ParseFailure(body);
    }
    if (const auto &sort = parameters.outputs.sort.Get()) result.sorted = *sort;
    result.response_time = elapsed;
    return result;
}

BrellwinClientResult BrellwinClient::SolveAsyncImpl(HttpClient &http, std::string &&request) const {
    const std::string token = values_.token;
    const bool compress = values_.compression;
    const auto start = SteadyClock::now();
    auto stop = [&http] { http.Stop(); };

    const std::string location = RunInterruptible(
        [&] {
            return detail::SubmitJob(http, "/v0/async/solve", request, token, compress, [](json::Value answer) {
                return json::Cast<BrellwinClientJob>(answer).location.value();
            });
        },
        stop);
    detail::CheckJobLocation(location);

    const std::int64_t budget =
        parameters.timeout.Get().value_or(std::chrono::milliseconds(kDefaultJobBudgetMs)).count();
    auto running_since = start;
    PauseBetweenPolls(kPollPause);

    std::int64_t elapsed = 0;
    for (;;) {
        const detail::JobPoll poll = RunInterruptible([&] { return detail::PollJob(http, location, token); }, stop);
        elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(poll.arrived - start).count();
        const json::Object answer = poll.answer.Root().AsObject();
        const Status status = detail::ReadJobStatus(answer);
        if (status == Status::Submitted || status == Status::Waiting) {
            Log(LogLevel::debug, "async job is waiting to run");
            running_since = SteadyClock::now();
            PauseBetweenPolls(kPollPause);
            continue;
        }
        if (status == Status::InProgress) {
            const std::int64_t remaining = budget - WholeMillisecondsSince(running_since);
            Log(LogLevel::debug, Format("async job is running and estimated remaining time is {} ms", remaining));
            PauseBetweenPolls(std::chrono::milliseconds(detail::RunningJobPause(remaining, budget)));
            continue;
        }
        const std::string text = answer.AsValue().Write();
        if (const auto *path = detail::DataCopyPath(values_.write_response_data))
            detail::WriteDataFile(*path, text, "the response");
        if (status == Status::Error) throw std::runtime_error(detail::GetResponseErrorMessage(answer));
        BrellwinClientResult result = ReadResult(answer.AsValue(), poll.answer.TextSize(), text, true);
        if (const auto &sort = parameters.outputs.sort.Get()) result.sorted = *sort;
        result.response_time = Milliseconds(static_cast<double>(elapsed));
        return result;
    }
}

std::string BrellwinClient::GetVersion() const {
    const SecretMask secrets = ClientSecrets(*this);
    return secrets.Apply(secrets.Guard([&] {
        HttpClient http(values_.url, values_.proxy);
        const std::string body = GetHealth(http, values_.token);
        try {
            const json::Document answer = json::Document::Parse(body);
            return json::Cast<BrellwinClientHealth>(answer.Root()).version;
        } catch (const std::runtime_error &) {
            throw detail::ParseFailure(body);
        }
    }));
}

AcceptableDegrees BrellwinClient::GetAcceptableDegrees() const {
    using enum Degree;
    const AcceptableDegrees::PerVariableType none{Zero, Zero, Zero, Zero};
    return {{Quadratic, Zero, Zero, Zero}, none, none};
}

}  // namespace libzel
