// The records the Fujitsu Digital Annealer service answers with, the job
// status enumeration and the client result of a Fujitsu solve.
//
// Reading rules (every record but the solver timing):
// 1. An object is read member by member in document order from the record's
//    defaults; keys match exactly, other keys are skipped, a repeated key
//    takes its later value (the configuration map keeps its first).
// 2. Any other JSON kind fails with json::BadCast "{type} is not
//    constructible from JSON {kind}", the type named by its fixed text.
// 3. A failure anywhere ends the whole reading: no record is half read.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "libzel/enum_names.hpp"
#include "libzel/json/json_reader.hpp"
#include "libzel/json/json_writer.hpp"

namespace libzel {

enum class FujitsuDA4ClientJobStatusEnum : std::int32_t {
    Done = 0,
    Running = 1,
    Waiting = 2,
    Canceled = 3,
    Error = 4,
    Deleted = 5,
};

template <>
struct EnumTable<FujitsuDA4ClientJobStatusEnum> {
    using enum FujitsuDA4ClientJobStatusEnum;
    static constexpr std::string_view type_name = "FujitsuDA4ClientJobStatusEnum";
    static constexpr std::array<std::pair<FujitsuDA4ClientJobStatusEnum, std::string_view>, 6> members{
        {{Done, "Done"}, {Running, "Running"}, {Waiting, "Waiting"}, {Canceled, "Canceled"}, {Error, "Error"},
         {Deleted, "Deleted"}}};
};

struct FujitsuDA4ClientJobID {
    std::string job_id;
};

struct FujitsuDA4ClientJobStatus {
    FujitsuDA4ClientJobStatusEnum status = FujitsuDA4ClientJobStatusEnum::Done;
};

struct FujitsuDA4ClientJobStatusInfo {
    std::string job_id;
    FujitsuDA4ClientJobStatusEnum job_status = FujitsuDA4ClientJobStatusEnum::Done;
    // The service's timestamp, kept as sent; the job list is ordered by it.
    std::string start_time;

    // {"job_id", "job_status", "start_time"}, always all three.
    json::MutableDocument ToJson() const;
};

struct FujitsuDA4ClientJobStatusList {
    std::vector<FujitsuDA4ClientJobStatusInfo> job_status_list;
};

struct FujitsuDA4ClientProgress {
    double energy = 0.0;
    double penalty_energy = 0.0;
    double time = 0.0;  // seconds
};

struct FujitsuDA4ClientQuboSolution {
    double energy = 0.0;
    double penalty_energy = 0.0;
    std::int32_t frequency = 0;
    // Variable id in decimal text -> its value.
    std::unordered_map<std::string, bool> configuration;
};

struct FujitsuDA4ClientSolverTiming {
    double solve_time = 0.0;          // milliseconds
    double total_elapsed_time = 0.0;  // milliseconds
};

struct FujitsuDA4ClientQuboSolutionList {
    std::vector<FujitsuDA4ClientProgress> progress;
    bool result_status = false;
    std::vector<FujitsuDA4ClientQuboSolution> solutions;
    FujitsuDA4ClientSolverTiming timing;
};

struct FujitsuDA4ClientQuboResponse {
    FujitsuDA4ClientQuboSolutionList qubo_solution;
    FujitsuDA4ClientJobStatusEnum status = FujitsuDA4ClientJobStatusEnum::Done;
    std::string message;
};

// The answer a solve accepted, with the time it took to come.
struct FujitsuDA4ClientResult {
    FujitsuDA4ClientQuboSolutionList qubo_solution;
    FujitsuDA4ClientJobStatusEnum status = FujitsuDA4ClientJobStatusEnum::Done;
    std::string message;
    double response_time = 0.0;  // milliseconds, measured by the solve; never read from JSON

    FujitsuDA4ClientResult() = default;
    explicit FujitsuDA4ClientResult(FujitsuDA4ClientQuboResponse &&answer)
        : qubo_solution(std::move(answer.qubo_solution)), status(answer.status), message(std::move(answer.message)) {}
};

// The error body of answers with status 429 or 400.
struct FujitsuDA4ClientMessage {
    struct Messages {
        std::string message;
        std::string method;
        std::string time;
        std::string detail;
    };
    std::vector<Messages> message;
};

// The error body of other failed answers, and of an unhealthy service.
struct FujitsuDA4ClientCommonError {
    struct Error {
        std::int32_t code = 0;
        std::string title;
        std::string message;
    };
    Error error;
};

namespace detail {

// Oldest first: ascending by start_time, compared byte by byte.
void SortJobsByStartTime(std::vector<FujitsuDA4ClientJobStatusInfo> &jobs);

// A text read as a double from its first character, as std::from_chars reads
// one; 0 when it does not begin with a number.
double ParseLeadingDouble(std::string_view text) noexcept;

}  // namespace detail

namespace json {

template <>
FujitsuDA4ClientJobStatusEnum Cast<FujitsuDA4ClientJobStatusEnum>(Value value);
template <>
FujitsuDA4ClientJobID Cast<FujitsuDA4ClientJobID>(Value value);
template <>
FujitsuDA4ClientJobStatus Cast<FujitsuDA4ClientJobStatus>(Value value);
template <>
FujitsuDA4ClientJobStatusInfo Cast<FujitsuDA4ClientJobStatusInfo>(Value value);
template <>
FujitsuDA4ClientJobStatusList Cast<FujitsuDA4ClientJobStatusList>(Value value);
template <>
FujitsuDA4ClientProgress Cast<FujitsuDA4ClientProgress>(Value value);
template <>
FujitsuDA4ClientQuboSolution Cast<FujitsuDA4ClientQuboSolution>(Value value);
template <>
FujitsuDA4ClientSolverTiming Cast<FujitsuDA4ClientSolverTiming>(Value value);
template <>
FujitsuDA4ClientQuboSolutionList Cast<FujitsuDA4ClientQuboSolutionList>(Value value);
template <>
FujitsuDA4ClientQuboResponse Cast<FujitsuDA4ClientQuboResponse>(Value value);
template <>
FujitsuDA4ClientMessage Cast<FujitsuDA4ClientMessage>(Value value);
template <>
FujitsuDA4ClientMessage::Messages Cast<FujitsuDA4ClientMessage::Messages>(Value value);
template <>
FujitsuDA4ClientCommonError Cast<FujitsuDA4ClientCommonError>(Value value);
template <>
FujitsuDA4ClientCommonError::Error Cast<FujitsuDA4ClientCommonError::Error>(Value value);

}  // namespace json
}  // namespace libzel
