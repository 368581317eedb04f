// The Fujitsu clients' direct job methods: each one request (with its health
// check) on a request thread of its own that owns its copies of the settings;
// both requests are stopped with the call (request_stop.hpp).
#include <memory>
#include <stdexcept>

#include "libzel/client/fujitsu/fujitsu_da_client.hpp"
#include "libzel/client/interruptible.hpp"
#include "libzel/json/json_reader.hpp"

namespace libzel {
namespace {

// The document has to stay alive until the cast is done, since the values read from it point into
// it.
FujitsuDA4ClientResult ReadResult(const std::string &answer) {
    const json::Document document = json::Document::Parse(answer);
    return FujitsuDA4ClientResult(json::Cast<FujitsuDA4ClientQuboResponse>(document.Root()));
}

// The answer of the health check, whatever its status.
struct HealthAnswer {
    // Zero means that the status handler did not run, so the request succeeded.
    int status = 0;
    std::string reason;
    std::string body;
};

}  // namespace

// Runs inside Guard, like the other job methods, with the token, address and proxy as the secrets
// to mask.
std::optional<FujitsuDA4ClientCommonError> FujitsuDA4Client::HealthCheck() const {
    return Secrets().Guard([&] { return HealthCheckImpl(); });
}

// Returns nullopt for a healthy service and the error record otherwise. Unlike CheckHealth, it
// hands a failed status to the caller as a value; it throws when the body cannot be read.
std::optional<FujitsuDA4ClientCommonError> FujitsuDA4Client::HealthCheckImpl() const {
    const FujitsuDAConnection connection = Connection();
    const std::string path = connection.GetHealthCheckPath();
    // Shared by the request and the stop callback, so the client lives until the last of them lets
    // go.
    auto http = std::make_shared<HttpClient>(connection.MakeHttpClient());
    const HealthAnswer answer = RunInterruptible(
        [http, path, token = connection.token] {
            // Shared with the handler, so that what it records can still be read here after
            // GetRequest returns.
            auto failed = std::make_shared<HealthAnswer>();
            HttpClient::StatusHandler keep = [failed](int status, const std::string &reason,
                                                      const std::string &body) -> std::optional<std::string> {
                *failed = HealthAnswer{status, reason, body};
                // Returning the body accepts the answer, so a failed status neither throws nor
                // gives nullopt.
                return body;
            };
            std::string body = http->GetRequest(path, {{"Accept", "application/json"}, {"X-Api-Key", token}},
                                                keep, HttpClient::OnErrorNoResponse{}, false);
            if (failed->status != 0) return *failed;
            // GetRequest returns only the body on success, so the status is filled in as 200.
            return HealthAnswer{200, "OK", std::move(body)};
        },
        [http] { http->Stop(); });

    const bool ok = answer.status >= 200 && answer.status < 300;
    try {
        const json::Document document = json::Document::Parse(answer.body);
        const json::Value root = document.Root();
        if (!root.IsObject()) throw json::BadCast("not an object");
        const json::Object object = root.AsObject();
        // An empty object with a good status is the healthy answer. An object with members is read
        // as an error record below, even when the status is 200.
        if (object.size() == 0 && ok) return std::nullopt;
        // A failed status never reads as healthy: its empty object names the status.
        if (object.size() == 0) return FujitsuDA4ClientCommonError{{answer.status, answer.reason, ""}};
        return json::Cast<FujitsuDA4ClientCommonError>(root);
    } catch (const std::exception &) {
        // Also catches a failed cast, so JSON of the wrong shape gives this same text.
        throw std::runtime_error(Format("GET {} failed: response is not JSON", path));
    }
}

std::vector<FujitsuDA4ClientJobStatusInfo> FujitsuDA4Client::GetJobs() const {
    // The capture calls Connection() on the calling thread, so the request thread works on a copy
    // and not on this client.
    return Secrets().Guard(
        [&] { return RunInterruptible([connection = Connection()] { return connection.GetJobs(); }); });
}

FujitsuDA4ClientResult FujitsuDA4Client::GetJobResult(const std::string &job_id) const {
    FujitsuDAConnection connection = Connection();
    auto http = std::make_shared<HttpClient>(connection.MakeHttpClient());
    if (job_id.empty()) throw std::invalid_argument("job_id is empty");
    return Secrets().Guard([&] {
        // The answer is parsed on the calling thread, after the request has ended, but still
        // inside Guard, so errors from reading pass through it too.
        return ReadResult(RunInterruptible([connection, http, job_id] {
            return connection.GetJobResult(*http, job_id, true);
        }));
    });
}

// Gives back the result that the service removes: the answer to the DELETE is read just like that
// of a GET.
FujitsuDA4ClientResult FujitsuDA4Client::DeleteJobResult(const std::string &job_id) const {
    FujitsuDAConnection connection = Connection();
    auto http = std::make_shared<HttpClient>(connection.MakeHttpClient());
    if (job_id.empty()) throw std::invalid_argument("job_id is empty");
    return Secrets().Guard([&] {
        return ReadResult(RunInterruptible([connection, http, job_id] {
            return connection.DeleteJobResult(*http, job_id, true);
        }));
    });
}

FujitsuDA4ClientJobStatusEnum FujitsuDA4Client::CancelJob(const std::string &job_id) const {
    // Checked before a request thread is started.
    if (job_id.empty()) throw std::invalid_argument("job_id is empty");
    return Secrets().Guard([&] {
        return RunInterruptible([connection = Connection(), job_id] { return connection.CancelJob(job_id); });
    });
}

std::string FujitsuDA4Client::AsyncSolve(const Poly &objective, const ConstraintList &constraints) const {
    // Built once on the calling thread, so errors in the model appear before any request. The
    // shared pointer lets the request thread hold the body without copying it.
    auto body = std::make_shared<const std::string>(BuildRequest(objective, constraints, false).ToJson().Write());
    return Secrets().Guard([&] {
        return RunInterruptible([connection = Connection(), body] {
            HttpClient http = connection.MakeHttpClient();
            // Returns the job id as soon as the job is accepted; the result is fetched later with
            // GetJobResult or DeleteJobResult.
            return connection.SubmitJob(http, *body, true);
        });
    });
}

}  // namespace libzel
