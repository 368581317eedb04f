// The job API of the Fujitsu service: each operation with its path, method
// and headers, and the failure texts of its answers.
#include <stdexcept>

#include "libzel/client/fujitsu/fujitsu_da_client.hpp"
#include "libzel/client/interruptible.hpp"
#include "libzel/client/service_jobs.hpp"
#include "libzel/client/service_text.hpp"
#include "libzel/json/json_reader.hpp"

namespace libzel {
namespace {

// Compared as the start of a message, so the text may go on after it.
constexpr std::string_view kRequestLimitText = "Exceed limit of number of request";
constexpr const char *kJson = "application/json";

// The token travels in this header only: never in a path, a log or an error text.
HttpClient::Headers JobHeaders(const std::string &token) { return {{"Accept", kJson}, {"X-Api-Key", token}}; }

// The operations call this before they send anything, so an empty id costs no request, not even
// the health check.
void ThrowIfEmptyJobId(const std::string &job_id) {
    if (job_id.empty()) throw std::invalid_argument("job_id is empty");
}

// The failure text of a non-2xx answer: the service's first message of a
// 400, else the message of its error object, else the whole body.
std::string FailureText(std::string_view method, const std::string &path, int status, const std::string &reason,
                        const std::string &body) {
    try {
        // Parsing stands inside the try block: a body that is not JSON, such as an HTML page from
        // a gateway, ends in the catch branch and is quoted as text.
        const json::Document document = json::Document::Parse(body);
        const json::Value root = document.Root();
        // A 400 may carry a list of messages. If the member is missing or its list is empty,
        // reading goes on with the error object below.
        if (status == 400 && root.IsObject()) {
            if (yyjson_val *member = root.AsObject().Find("message")) {
                const auto messages = json::CastVector<FujitsuDA4ClientMessage::Messages>(
                    json::Value(member), "std::vector<libzel::FujitsuDA4ClientMessage::Messages>");
                if (!messages.empty())
                    return Format("{} {} failed: {}: {}, {}", method, path, status, reason,
                                  detail::SafeErrorText(messages.front().message));
            }
        }
        const auto error = json::Cast<FujitsuDA4ClientCommonError>(root);
        return Format("{} {} failed: {}: {}, {}", method, path, status, reason,
                      detail::SafeErrorText(error.error.message));
    } catch (const std::exception &) {
        // Reached when the body does not parse or a member has the wrong kind. This form leaves
        // out method and path, for example "502: Bad Gateway, ..." followed by the body.
        return Format("{}: {}, {}", status, reason, detail::SafeErrorText(body));
    }
}

// Throws when the body does not parse or does not fit the record. The record is returned by value
// because the document ends with this call.
template <typename Record>
Record ReadAnswer(const std::string &body) {
    const json::Document document = json::Document::Parse(body);
    return json::Cast<Record>(document.Root());
}

}  // namespace

namespace detail {

// Builds the handler for failed answers. It throws to end the request with a text, or returns
// nullopt for a 429 to leave it to the HTTP client. It holds its own copies of method and path, so
// it does not depend on the caller's strings.
HttpClient::StatusHandler MakeFujitsuStatusHandler(std::string_view method_name, std::string path,
                                                   bool ignore_request_limit) {
    return [method = std::string(method_name), path = std::move(path), ignore_request_limit](
               int status, const std::string &reason, const std::string &body) -> std::optional<std::string> {
        if (status != 429) throw std::runtime_error(FailureText(method, path, status, reason, body));
        // Returns before the body is read, so with this flag a 429 with a malformed body does not
        // throw.
        if (ignore_request_limit) return std::nullopt;
        // Only the first entry tells the request limit; a body that does not
        // read ends the request, a retry would not change it.
        const auto refusal = ReadAnswer<FujitsuDA4ClientMessage>(body);
        if (!refusal.message.empty()) {
            const FujitsuDA4ClientMessage::Messages &first = refusal.message.front();
            // A prefix match: "Exceed limit of number of requests" with a plural s is recognised
            // as well. The exception carries both the composed text and the entry itself.
            if (first.message.size() > kRequestLimitText.size() - 1 && first.message.starts_with(kRequestLimitText)) {
                throw FujitsuDA4Client::ExceedNumRequestsError(
                    Format("{} {} failed: {}: {}, {}", method, path, status, reason, SafeErrorText(first.message)),
                    first);
            }
        }
        return std::nullopt;
    };
}

// The count is scaled by RetryWaitUnit, expressed in milliseconds: 3 with a unit of one second
// waits 3000 ms.
void SleepSeconds(std::int64_t seconds) {
    SleepInterruptibly(static_cast<double>(seconds) * std::chrono::duration<double, std::milli>(RetryWaitUnit()));
}

}  // namespace detail

// Returns normally when the request succeeds and throws when the handler refuses the status. It
// uses an HttpClient of its own rather than the one a caller is working with.
void FujitsuDAConnection::CheckHealth() const {
    HttpClient http = MakeHttpClient();
    const std::string path = GetHealthCheckPath();
    http.GetRequest(path, JobHeaders(token), detail::MakeFujitsuStatusHandler("GET", path, true),
                    HttpClient::OnErrorNoResponse{}, false);
}

// Posts the request body and returns the job id from the answer. The health check comes first, so
// when it throws no job is created.
std::string FujitsuDAConnection::SubmitJob(HttpClient &http, const std::string &body, bool check_health) const {
    if (check_health) CheckHealth();
    const std::string path = GetPath("/async/qubo/solve");
    // The handler gets false here, so a refusal for too many requests comes out as
    // ExceedNumRequestsError; the other operations here pass true and leave each 429 to the HTTP
    // client.
    const std::string answer =
        http.PostRequest(path, body, kJson, JobHeaders(token), detail::MakeFujitsuStatusHandler("POST", path, false),
                         HttpClient::OnErrorNoResponse{}, false, false);
    std::string job_id = ReadAnswer<FujitsuDA4ClientJobID>(answer).job_id;
    // The id goes into log lines and error texts: one that could forge a
    // line or drive a terminal is refused here, as a broken answer.
    if (detail::HasControlCharacters(job_id))
        throw std::runtime_error(
            Format("the service answered an invalid job id: {}", detail::EscapedServiceText(job_id)));
    return job_id;
}

std::vector<FujitsuDA4ClientJobStatusInfo> FujitsuDAConnection::GetJobs() const {
    CheckHealth();
    HttpClient http = MakeHttpClient();
    const std::string path = GetPath("/async/jobs");
    const std::string answer = http.GetRequest(path, JobHeaders(token),
                                               detail::MakeFujitsuStatusHandler("GET", path, true),
                                               HttpClient::OnErrorNoResponse{}, false);
    std::vector<FujitsuDA4ClientJobStatusInfo> jobs = ReadAnswer<FujitsuDA4ClientJobStatusList>(answer).job_status_list;
    // Puts the list in ascending order of the start_time texts, whatever order the service used.
    detail::SortJobsByStartTime(jobs);
    return jobs;
}

// Returns the raw body; turning it into a result is left to the caller. The id is checked before
// the health check, which would already send a request.
std::string FujitsuDAConnection::GetJobResult(HttpClient &http, const std::string &job_id, bool check_health) const {
    ThrowIfEmptyJobId(job_id);
    if (check_health) CheckHealth();
    const std::string path = GetResultPath(job_id);
    return http.GetRequest(path, JobHeaders(token), detail::MakeFujitsuStatusHandler("GET", path, true),
                           HttpClient::OnErrorNoResponse{}, false);
}

// The answer to the DELETE has the same use as that of GetJobResult: the caller reads the result
// from it.
std::string FujitsuDAConnection::DeleteJobResult(HttpClient &http, const std::string &job_id,
                                                 bool check_health) const {
    ThrowIfEmptyJobId(job_id);
    if (check_health) CheckHealth();
    const std::string path = GetResultPath(job_id);
    return http.DeleteRequest(path, JobHeaders(token), detail::MakeFujitsuStatusHandler("DELETE", path, true),
                              HttpClient::OnErrorNoResponse{}, false);
}

// Asks once for the result, without a health check. With delete_result the same request also
// removes the result from the service, so no second call is needed.
std::string FujitsuDAConnection::PollJobResult(HttpClient &http, const std::string &job_id,
                                               bool delete_result) const {
    ThrowIfEmptyJobId(job_id);
    const std::string path = GetResultPath(job_id);
    // Wraps the common handler: statuses that IsRetriedPollStatus accepts give nullopt, while the
    // common handler alone would throw for anything but a 429. The method name follows
    // delete_result so that error texts name the request really sent.
    auto on_status = [fail = detail::MakeFujitsuStatusHandler(delete_result ? "DELETE" : "GET", path, true)](
                         int status, const std::string &reason, const std::string &body) -> std::optional<std::string> {
        if (detail::IsRetriedPollStatus(status)) return std::nullopt;
        return fail(status, reason, body);
    };
    if (delete_result)
        return http.DeleteRequest(path, JobHeaders(token), on_status, HttpClient::OnErrorNoResponse{}, false);
    return http.GetRequest(path, JobHeaders(token), on_status, HttpClient::OnErrorNoResponse{}, false);
}

FujitsuDA4ClientJobStatusEnum FujitsuDAConnection::CancelJob(const std::string &job_id) const {
    ThrowIfEmptyJobId(job_id);
    CheckHealth();
    HttpClient http = MakeHttpClient();
    const std::string path = GetPath("/async/jobs/cancel");
    json::MutableDocument request;
    // The id travels in the JSON body here, so it is not percent-encoded as it is in the result
    // paths.
    request.Root().AddString("job_id", job_id);
    const std::string answer = http.PostRequest(path, request.Write(), kJson, JobHeaders(token),
                                                detail::MakeFujitsuStatusHandler("POST", path, true),
                                                HttpClient::OnErrorNoResponse{}, false, false);
    // This is the status the service reports in its answer to the cancel request; nothing here
    // waits for the job to reach another one.
    return ReadAnswer<FujitsuDA4ClientJobStatus>(answer).status;
}

}  // namespace libzel
