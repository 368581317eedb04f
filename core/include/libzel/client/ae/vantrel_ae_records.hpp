// The records the annealing-engine service answers with, and their JSON form.
//
// Reading rules (every record):
// 1. The value must be a JSON object, else json::BadCast "{qualified name} is
//    not constructible from JSON".
// 2. Members are matched by exact key; other keys are ignored; a repeated key
//    takes its last value; an absent key leaves the field value-initialised.
// 3. A present member of the wrong kind or range fails the whole read; the
//    record is assembled locally, so a failed read returns nothing partial.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libzel/enum_names.hpp"
#include "libzel/json/json_reader.hpp"

namespace libzel {

using Milliseconds = std::chrono::duration<double, std::milli>;

enum class VantrelAEClientJobStatus : int { Submitted = 0, Waiting = 1, InProgress = 2, Error = 3, Completed = 4 };

enum class VantrelAEClientSolutionStatus : int { Infeasible = 0, Feasible = 1, Optimal = 2 };

template <>
struct EnumTable<VantrelAEClientJobStatus> {
    using enum VantrelAEClientJobStatus;
    static constexpr std::string_view type_name = "VantrelAEClientJobStatus";
    static constexpr std::array<std::pair<VantrelAEClientJobStatus, std::string_view>, 5> members{
        {{Submitted, "Submitted"}, {Waiting, "Waiting"}, {InProgress, "InProgress"}, {Error, "Error"},
         {Completed, "Completed"}}};
};

template <>
struct EnumTable<VantrelAEClientSolutionStatus> {
    using enum VantrelAEClientSolutionStatus;
    static constexpr std::string_view type_name = "VantrelAEClientSolutionStatus";
    static constexpr std::array<std::pair<VantrelAEClientSolutionStatus, std::string_view>, 3> members{
        {{Infeasible, "Infeasible"}, {Feasible, "Feasible"}, {Optimal, "Optimal"}}};
};

// The answer to a job submission.
struct VantrelAEClientJob {
    VantrelAEClientJobStatus status = VantrelAEClientJobStatus::Submitted;
    std::string submitted_at;
    std::optional<std::string> location;
};

// The answer of the health query.
struct VantrelAEClientHealth {
    std::string status;
    std::string version;
};

struct VantrelAEClientResultSolution {
    Milliseconds time_stamp_ms{0.0};
    double objective = 0.0;
    // One per variable of the request, in the request's variable order.
    std::vector<signed char> values;
    VantrelAEClientSolutionStatus status = VantrelAEClientSolutionStatus::Infeasible;
};

struct VantrelAEClientResult {
    std::vector<VantrelAEClientResultSolution> solutions;
    Milliseconds execution_time_ms{0.0};
    Milliseconds queue_time_ms{0.0};
    std::string submitted_at;
    std::string started_at;
    int num_gpus = 0;
    unsigned long long num_samplings = 0;
    unsigned long long num_flips = 0;
    std::vector<std::string> warnings;
    std::string version;
    // Measured by the solve flow; not part of the answer.
    Milliseconds response_time{0.0};
};

namespace detail {

// The member whose text is exactly `text` (case-sensitive), else nothing.
std::optional<VantrelAEClientJobStatus> JobStatusFromString(std::string_view text) noexcept;

// The status of a polled job answer: the first "status" member, Completed
// when there is none. A status that is no text or none of the five names
// throws std::runtime_error "unknown job status: {}" with its JSON text.
VantrelAEClientJobStatus ReadJobStatus(json::Object answer);

}  // namespace detail

namespace json {

template <>
VantrelAEClientJobStatus Cast<VantrelAEClientJobStatus>(Value value);
template <>
VantrelAEClientSolutionStatus Cast<VantrelAEClientSolutionStatus>(Value value);
template <>
VantrelAEClientJob Cast<VantrelAEClientJob>(Value value);
template <>
VantrelAEClientHealth Cast<VantrelAEClientHealth>(Value value);
template <>
VantrelAEClientResultSolution Cast<VantrelAEClientResultSolution>(Value value);
template <>
VantrelAEClientResult Cast<VantrelAEClientResult>(Value value);

}  // namespace json
}  // namespace libzel
