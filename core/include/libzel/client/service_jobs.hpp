// The job road that the engine service and the legacy service share: the
// status handlers of the solve POSTs and of the polls, the submission that yields a
// job location, the check of that location, one poll, and the texts of
// failed answers.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "libzel/json/json_reader.hpp"

namespace libzel {

class HttpClient;

namespace detail {

// std::runtime_error "Failed to parse JSON response: {}" with the answer
// through SafeErrorText.
std::runtime_error ParseFailure(std::string_view answer);

// The text of the answer's "error" string; any failure to find one throws
// std::runtime_error "Failed to parse JSON response: {}" with the answer.
std::string GetResponseErrorMessage(json::Object answer);

// A job location the client may use as a path: relative, starting with "/",
// without a scheme, blanks or control characters.
bool IsSafeJobLocation(std::string_view location) noexcept;

// The status handler of the POSTs of a solve: 429 tries again, anything else ends the
// request with the service's own error text when it gave one.
std::optional<std::string> PostStatusError(int status, const std::string &reason, const std::string &body);

// The job runs on whatever the service answers to a poll of its state: a
// 429 or a server error (5xx) is worth another attempt under the retry rules
// of the request layer.
bool IsRetriedPollStatus(int status) noexcept;

// The polls' status handler: IsRetriedPollStatus asks for another attempt;
// anything else ends the request as the default handler does.
std::optional<std::string> PollStatusError(int status, const std::string &reason, const std::string &body);

// POSTs the request to `path` and returns the "location" of the job answer,
// as `read_location` takes it; any failure of reading is ParseFailure with
// the answer. Runs on the worker of an interruptible exchange.
std::string SubmitJob(HttpClient &http, const std::string &path, const std::string &request,
                      const std::string &token, bool compress, std::string (*read_location)(json::Value));

// The location becomes the path of requests that carry the token: only a
// path on the service itself is followed. std::runtime_error "the service
// answered an invalid job location: {}" otherwise.
void CheckJobLocation(std::string_view location);

struct JobPoll {
    json::Document answer;  // a JSON object
    std::chrono::steady_clock::time_point arrived;
};

// One GET of the job's location; an answer that is no JSON object is
// ParseFailure with the answer. Runs on the worker of an interruptible
// exchange.
JobPoll PollJob(HttpClient &http, const std::string &location, const std::string &token);

}  // namespace detail
}  // namespace libzel
