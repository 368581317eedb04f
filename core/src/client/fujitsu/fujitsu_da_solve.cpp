// The Fujitsu solve flow: submit (recovering from the request limit), wait,
// poll until the job ends, take the result. Every request and every wait is
// interruptible; the flow itself runs on the calling thread.
//
// Request threads own what they use: a copy of the connection and a shared
// HTTP client, so a thread given up on Ctrl+C reads nothing of this frame;
// its requests are stopped with the call (request_stop.hpp), so it ends soon.
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include "libzel/client/fujitsu/fujitsu_da_client.hpp"
#include "libzel/client/interruptible.hpp"
#include "libzel/client/service_text.hpp"
#include "libzel/json/json_reader.hpp"
#include "libzel/process/log.hpp"

namespace libzel {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Status = FujitsuDA4ClientJobStatusEnum;

constexpr std::int64_t kDefaultWaitSeconds = 12;
constexpr std::int64_t kNoFinishedJobWaitSeconds = 10;

// Whole seconds, counted in the unit the waits use (shorter in tests).
std::int64_t SecondsSince(SteadyClock::time_point start) {
    return (SteadyClock::now() - start) / detail::RetryWaitUnit();
}

}  // namespace

std::string FujitsuDA4Client::SubmitWithRecovery(const FujitsuDAConnection &connection,
                                                 const std::shared_ptr<HttpClient> &http, const std::string &body,
                                                 bool retry_after_delete) {
    auto shared_body = std::make_shared<const std::string>(body);
    bool first_attempt = true;
    for (;;) {
        // The recovery waits, so it runs after the handler has been left.
        std::optional<FujitsuDA4ClientMessage::Messages> exceeded;
        try {
            return RunInterruptible([connection, http, shared_body, check = first_attempt] {
                return connection.SubmitJob(*http, *shared_body, check);
            });
        } catch (const ExceedNumRequestsError &error) {
            if (!retry_after_delete) throw;
            exceeded.emplace(error.message);
        }
        {
            const FujitsuDA4ClientMessage::Messages &message = *exceeded;
            if (first_attempt) {
                Log(LogLevel::warning,
                    Format("exceed limit of number of requests at {}", detail::EscapedServiceText(message.time)));
                first_attempt = false;
            }
            const std::vector<FujitsuDA4ClientJobStatusInfo> jobs =
                RunInterruptible([connection] { return connection.GetJobs(); });
            const auto finished = std::find_if(jobs.begin(), jobs.end(), [](const auto &job) {
                return job.job_status != Status::Running && job.job_status != Status::Waiting;
            });
            if (finished == jobs.end()) {
                Log(LogLevel::warning,
                    Format("no finished job found at {}. Wait 10 seconds.", detail::EscapedServiceText(message.time)));
                detail::SleepSeconds(kNoFinishedJobWaitSeconds);
                continue;
            }
            Log(LogLevel::warning,
                Format("try to delete finished result: {}", detail::EscapedServiceText(finished->ToJson().Write())));
            // The job may be gone already: the submission goes again at once.
            try {
                RunInterruptible([connection, http, job_id = finished->job_id] {
                    return connection.DeleteJobResult(*http, job_id, false);
                });
            } catch (const KeyboardInterrupt &) {
                throw;
            } catch (const std::exception &) {
            }
        }
    }
}

FujitsuDA4ClientResult FujitsuDA4Client::Solve(const Poly &objective, const ConstraintList &constraints,
                                               bool converted, bool retry_after_delete,
                                               bool delete_after_solve) const {
    // One Ctrl+C scope over the whole flow: in the core alone, between two
    // interruptible calls the watch stays and a press is kept for the next
    // call, where a scope per call would hand the press to the program's
    // handler. (Python keeps a press pending until the next call looks.)
    const SigintGuard sigint;
    return Secrets().Guard(
        [&] { return SolveImpl(objective, constraints, converted, retry_after_delete, delete_after_solve); });
}

FujitsuDA4ClientResult FujitsuDA4Client::SolveImpl(const Poly &objective, const ConstraintList &constraints,
                                                   bool converted, bool retry_after_delete,
                                                   bool delete_after_solve) const {
    const std::string body = BuildRequest(objective, constraints, converted).ToJson().Write();
    // Before any traffic, so the copy exists even when the submission fails.
    if (const auto *path = detail::DataCopyPath(values_.write_request_data))
        detail::WriteRequestCopy(*path, body);
    const std::optional<std::filesystem::path> response_copy = values_.write_response_data;

    const FujitsuDAConnection connection = Connection();
    const auto http = std::make_shared<HttpClient>(connection.MakeHttpClient());
    const auto t0 = SteadyClock::now();
    const std::string job_id = SubmitWithRecovery(connection, http, body, retry_after_delete);
    // The service's id as messages show it; requests use it as it is.
    const std::string shown_id = detail::MaskServiceText(job_id);

    const std::optional<std::chrono::seconds> &limit = parameters.time_limit_sec.Get();
    const std::int64_t base_wait = limit ? limit->count() + 2 : kDefaultWaitSeconds;
    detail::SleepSeconds(base_wait);
    auto t_ref = t0;

    for (;;) {
        if (job_id.empty()) throw std::invalid_argument("job_id is empty");
        std::string answer;
        try {
            answer = RunInterruptible([connection, http, job_id, delete_after_solve] {
                return connection.PollJobResult(*http, job_id, delete_after_solve);
            });
        } catch (const RetriesExceeded &error) {
            // The job may still run on the service: its id lets the user fetch the result later.
            throw std::runtime_error(Format("jobid: {} failed: {}", shown_id, error.what()));
        }
        FujitsuDA4ClientResult result(json::Cast<FujitsuDA4ClientQuboResponse>(json::Document::Parse(answer).Root()));
        switch (result.status) {
            case Status::Done:
                if (delete_after_solve)
                    Log(LogLevel::warning,
                        Format("jobid {} completed but not deleted for unknown reason", shown_id));
                [[fallthrough]];
            case Status::Deleted: {
                if (!result.qubo_solution.result_status)
                    throw std::runtime_error(
                        Format("jobid: {} failed: {}", shown_id, detail::EscapedServiceText(result.message)));
                result.response_time =
                    std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count();
                // With delete_after_solve the service no longer holds the
                // result: a failed copy only warns, so the only one is kept.
                if (const auto *path = detail::DataCopyPath(response_copy))
                    detail::WriteDataFile(*path, answer, Format("the response of jobid {}", shown_id));
                return result;
            }
            case Status::Running: {
                const std::int64_t estimate = base_wait - SecondsSince(t_ref);
                Log(LogLevel::debug,
                    Format("jobid {} is running and estimated remaining time is {} seconds", shown_id,
                           estimate >= 2 ? estimate : 1));
                detail::SleepSeconds(std::max<std::int64_t>(estimate / 10, 1));
                break;
            }
            case Status::Waiting:
                Log(LogLevel::debug, Format("jobid {} is waiting to run", shown_id));
                t_ref = SteadyClock::now();
                detail::SleepSeconds(base_wait);
                break;
            case Status::Canceled: throw std::runtime_error(Format("jobid: {} failed: canceled", shown_id));
            case Status::Error:
                throw std::runtime_error(
                    Format("jobid: {} failed: {}", shown_id, detail::EscapedServiceText(result.message)));
            default: throw std::runtime_error(Format("jobid: {} failed: unknown status", shown_id));
        }
    }
}

}  // namespace libzel
