/*
 * Submits a job over HTTP and polls it, turning answers that cannot be read into exceptions that
 * quote them. SubmitJob returns what read_location finds in the answer, and PollJob requests the
 * location it is given as it stands, so CheckJobLocation belongs between the two. The status
 * handlers decide which HTTP errors throw.
 */
#include "libzel/client/service_jobs.hpp"

#include <algorithm>
#include <utility>

#include "libzel/client/http_client.hpp"
#include "libzel/client/secret_mask.hpp"
#include "libzel/client/service_text.hpp"
#include "libzel/format.hpp"

namespace libzel::detail {

std::runtime_error ParseFailure(std::string_view answer) {
    return std::runtime_error(Format("Failed to parse JSON response: {}", SafeErrorText(answer)));
}

std::string GetResponseErrorMessage(json::Object answer) {
    try {
        const json::Value error = answer.at("error");
        if (!error.IsString()) throw json::BadCast("error is no string");
        return SafeErrorText(error.StringView());
    } catch (...) {
        // Any failure above, a missing key as well as a wrong type, quotes the whole answer
        // instead.
        throw ParseFailure(answer.AsValue().Write());
    }
}

bool IsSafeJobLocation(std::string_view location) noexcept {
    // "//host/..." would name another host; a scheme cannot follow the "/".
    if (location.empty() || location[0] != '/' || location.starts_with("//")) return false;
    if (location.find("://") != std::string_view::npos) return false;
    return std::none_of(location.begin(), location.end(), [](char ch) {
        const auto byte = static_cast<unsigned char>(ch);
        // The cast matters: where char is signed, bytes from 0x80 up would be negative and count
        // as controls.
        return byte <= 0x20 || byte == 0x7f;
    });
}

std::optional<std::string> PostStatusError(int status, const std::string &reason, const std::string &body) {
    // Only 429 returns without throwing; a 503 throws here, although polling treats it as retried.
    if (status == 429) return std::nullopt;
    throw std::runtime_error(FormatServiceErrorMessage(status, reason, body));
}

bool IsRetriedPollStatus(int status) noexcept { return status == 429 || (status >= 500 && status <= 599); }

std::optional<std::string> PollStatusError(int status, const std::string &reason, const std::string &body) {
    if (IsRetriedPollStatus(status)) return std::nullopt;
    return HttpClient::HandleStatusError(status, reason, body);
}

std::string SubmitJob(HttpClient &http, const std::string &path, const std::string &request,
                      const std::string &token, bool compress, std::string (*read_location)(json::Value)) {
    // The request stays outside the try block, so an HTTP failure keeps its own message and only
    // an unreadable answer becomes a ParseFailure.
    const std::string body = http.PostRequest(path, request, "application/json", &PostStatusError,
                                              HttpClient::OnErrorNoResponse{}, token, compress, false);
    try {
        const json::Document answer = json::Document::Parse(body);
        return read_location(answer.Root());
    } catch (...) {
        throw ParseFailure(body);
    }
}

void CheckJobLocation(std::string_view location) {
    if (!IsSafeJobLocation(location))
        throw std::runtime_error(Format("the service answered an invalid job location: {}", SafeErrorText(location)));
}

JobPoll PollJob(HttpClient &http, const std::string &location, const std::string &token) {
    const std::string body =
        http.GetRequest(location, &PollStatusError, HttpClient::OnErrorNoResponse{}, token, false);
    // Taken before parsing, so that the time spent on a large answer does not shift the arrival.
    const auto arrived = std::chrono::steady_clock::now();
    try {
        json::Document answer = json::Document::Parse(body);
        // The result is dropped; what this call throws for an unsuitable root becomes a
        // ParseFailure.
        answer.Root().AsObject();
        return JobPoll{std::move(answer), arrived};
    } catch (...) {
        throw ParseFailure(body);
    }
}

}  // namespace libzel::detail
