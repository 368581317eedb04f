// The SQBM+ exchange: a health check, the upload, and the JSON answer read
// into the result record with the request's constant added back.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "libzel/client/client_base.hpp"
#include "libzel/client/http_client.hpp"
#include "libzel/client/interruptible.hpp"
#include "libzel/client/secret_mask.hpp"
#include "libzel/client/service_text.hpp"
#include "libzel/client/toshiba/toshiba_sqbm2_client.hpp"
#include "libzel/format.hpp"
#include "libzel/json/json_reader.hpp"
#include "libzel/process/log.hpp"

namespace libzel {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char *kNoFeasibleSolution =
    "ToshibaSQBM2Client returns an empty resultbecause no feasible solution was found, instead of \"400 Bad "
    "Request\".";

HttpClient MakeHttpClient(const ToshibaSQBM2Client &client) {
    const std::string url = client.EffectiveUrl();
    if (url.empty()) throw std::invalid_argument("url is empty");
    return HttpClient(url, client.proxy.Get());
}

std::optional<std::string> HealthCheckError(int status, const std::string &reason, const std::string &) {
    throw std::runtime_error(Format("GET /healthcheck failed: {}: {}", status, reason));
}

// The service's report as the JSON writer lays it out: the line breaks are
// the writer's own, and any control character of the service's strings
// (DEL, which JSON leaves as it is) is escaped within its line; the secrets
// in force are hidden.
std::string EscapeEachLine(std::string_view report) {
    const std::string masked = detail::MaskServiceText(report);
    const std::string_view text = masked;
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        out += detail::EscapeControlCharacters(text.substr(start, end - start));
        if (end == std::string_view::npos) return out;
        out += '\n';
        start = end + 1;
    }
}

// A 400 may mean that the service found no feasible solution: the solve
// then answers an empty result instead of failing.
struct UploadStatusHandler {
    bool detailed;  // the Qplib solver with detail_level 1: the body is a JSON report

    std::optional<std::string> operator()(int status, const std::string &reason, const std::string &body) const {
        if (status != 400) return HttpClient::HandleStatusError(status, reason, body);
        if (detailed) {
            std::string details;
            try {
                const json::Document report = json::Document::Parse(body);
                if (!report.Root().IsObject()) throw std::runtime_error("no object");
                details = EscapeEachLine(report.Root().Write(true));
            } catch (const std::exception &) {
                throw std::runtime_error(Format("failed to parse error message: {}", detail::SafeErrorText(body)));
            }
            Log(LogLevel::warning, kNoFeasibleSolution);
            Log(LogLevel::info, Format("Details of the execution result are as follows:\n{}", details));
            return "{}";
        }
        if (body == "no result") {
            Log(LogLevel::warning, kNoFeasibleSolution);
            return "{}";
        }
        throw std::runtime_error(Format("{}: {}, {}", status, reason, detail::SafeErrorText(body)));
    }
};

}  // namespace

ToshibaSQBM2ClientResult ToshibaSQBM2Client::Solve(const Poly &objective, const ConstraintList &constraints,
                                                   bool converted) const {
    ToshibaSQBM2ClientRequest request = BuildRequest(objective, constraints, converted);
    return SolveImpl(std::move(request.body), std::move(request.path), request.offset);
}

// Service texts (error bodies, reports) may echo a secret of the settings:
// errors leave with those masked.
ToshibaSQBM2ClientResult ToshibaSQBM2Client::SolveImpl(std::string body, std::string path, double offset) const {
    const SecretMask secrets = SecretMask::ForClient(values_.token, values_.url, values_.proxy);
    return secrets.Guard([&] {
        if (const auto *copy = detail::DataCopyPath(values_.write_request_data))
            detail::WriteRequestCopy(*copy, body);
        HttpClient http = MakeHttpClient(*this);
        // Read once here: the request thread never reads the client.
        const std::string token = values_.token;
        const UploadStatusHandler on_status{values_.solver == ToshibaSQBM2ClientSolver::Qplib &&
                                            parameters.detail_level.Get() == 1};
        const auto start = SteadyClock::now();
        // The cancel hook stops the connection and the worker is joined before
        // the interrupt leaves, so the work may use the objects of this frame.
        const std::string answer = RunInterruptible(
            [&] {
                http.GetRequest("/healthcheck", &HealthCheckError, HttpClient::OnErrorNoResponse{}, token, false);
                return http.PostRequest(path, body, "application/octet-stream", on_status,
                                        HttpClient::OnErrorNoResponse{}, token, false, false);
            },
            [&http] { http.Stop(); });
        const Milliseconds elapsed = SteadyClock::now() - start;

        if (const auto *copy = detail::DataCopyPath(values_.write_response_data))
            detail::WriteDataFile(*copy, answer, "the response");
        ToshibaSQBM2ClientResult result;
        try {
            const json::Document document = json::Document::Parse(answer);
            result = json::Cast<ToshibaSQBM2ClientResult>(document.Root());
        } catch (const std::runtime_error &) {
            throw std::runtime_error(Format("Failed to parse JSON response: {}", detail::SafeErrorText(answer)));
        }
        result.response_time = elapsed;
        result.value += offset;
        for (auto &other : result.others) other.value += offset;
        return result;
    });
}

bool ToshibaSQBM2Client::HealthCheck() const {
    HttpClient http = MakeHttpClient(*this);
    // A copy: the request thread never reads the client.
    const std::string token = values_.token;
    try {
        RunInterruptible(
            [&] {
                http.GetRequest(
                    "/healthcheck",
                    [](int status, const std::string &reason, const std::string &) -> std::optional<std::string> {
                        Log(LogLevel::error, Format("GET /healthcheck failed: {}: {}", status, reason));
                        throw std::runtime_error("unhealthy");
                    },
                    HttpClient::OnErrorNoResponse{}, token, false);
            },
            [&http] { http.Stop(); });
        return true;
    } catch (const KeyboardInterrupt &) {
        throw;
    } catch (const std::exception &) {
        return false;
    }
}

}  // namespace libzel
