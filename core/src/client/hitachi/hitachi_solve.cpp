// One solve exchange with the Hitachi service: POST {base path}/solve with
// the JSON body, waited for interruptibly, the answer read into
// HitachiClientResult.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "libzel/client/hitachi/hitachi_client.hpp"
#include "libzel/client/http_client.hpp"
#include "libzel/client/interruptible.hpp"
#include "libzel/client/secret_mask.hpp"
#include "libzel/client/service_jobs.hpp"
#include "libzel/client/service_text.hpp"
#include "libzel/format.hpp"
#include "libzel/json/json_reader.hpp"

namespace libzel {
namespace {

using SteadyClock = std::chrono::steady_clock;

bool IsBlank(const std::string &text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

// 429 tries again; any other error status ends the request with its body.
std::optional<std::string> SolveStatusError(int status, const std::string &reason, const std::string &body) {
    if (status == 429) return std::nullopt;
    if (IsBlank(body)) throw std::runtime_error(Format("{}: {}", status, reason));
    throw std::runtime_error(Format("{}: {}\n{}", status, reason, detail::SafeErrorText(body)));
}

void CheckStatus(const HitachiClientResult &result) {
    if (result.status == 0) return;
    if (result.message) {
        throw std::runtime_error(
            Format("HitachiClient API error\nstatus: {}\nreason: {}", result.status, detail::SafeErrorText(*result.message)));
    }
    throw std::runtime_error(Format("HitachiClient API error\nstatus: {}", result.status));
}

}  // namespace

// Service texts (error bodies, messages) may echo a secret of the settings:
// errors and the result's texts leave with those masked.
HitachiClientResult HitachiClient::Solve(const json::MutableDocument &request) const {
    const SecretMask secrets = SecretMask::ForClient(values_.token, values_.url, values_.proxy);
    const std::int32_t machine_type = parameters.type.Get();
    HitachiClientResult result = secrets.Guard([&] {
        const std::string body = request.Write();
        if (const auto *copy = detail::DataCopyPath(values_.write_request_data))
            detail::WriteRequestCopy(*copy, body);
        HttpClient http(values_.url, values_.proxy);
        // Read once here: the request thread never reads the client.
        const std::string token = values_.token;
        const auto start = SteadyClock::now();
        // The cancel hook stops the connection and the worker is joined before
        // the interrupt leaves, so the work may use the objects of this frame.
        const std::string answer = RunInterruptible(
            [&] {
                return http.PostRequest("/solve", body, "application/json", &SolveStatusError,
                                        HttpClient::OnErrorNoResponse{}, token, false, false);
            },
            [&http] { http.Stop(); });
        const Milliseconds elapsed = SteadyClock::now() - start;

        // Kept before reading, so an answer that fails to read is still there.
        if (const auto *copy = detail::DataCopyPath(values_.write_response_data))
            detail::WriteDataFile(*copy, answer, "the response");
        // Not JSON at all: the reader's own error, with its position.
        const json::Document document = json::Document::Parse(answer);
        HitachiClientResult read;
        try {
            read = json::Cast<HitachiClientResult>(document.Root());
        } catch (const json::BadCast &) {
            throw detail::ParseFailure(answer);
        }
        read.response_time = elapsed;
        read.machine_type = machine_type;
        CheckStatus(read);
        return read;
    });
    if (!secrets.Empty()) {
        if (result.message) result.message = secrets.Apply(*result.message);
        result.job_id = secrets.Apply(result.job_id);
    }
    return result;
}

}  // namespace libzel
