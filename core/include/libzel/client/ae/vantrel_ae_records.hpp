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
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libzel/client/service_answers.hpp"
#include "libzel/enum_names.hpp"
#include "libzel/json/json_reader.hpp"

namespace libzel {

enum class VantrelAEClientSolutionStatus : int { Infeasible = 0, Feasible = 1, Optimal = 2 };

template <>
struct EnumTable<VantrelAEClientSolutionStatus> {
    using enum VantrelAEClientSolutionStatus;
    static constexpr std::string_view type_name = "VantrelAEClientSolutionStatus";
    static constexpr std::array<std::pair<VantrelAEClientSolutionStatus, std::string_view>, 3> members{
        {{Infeasible, "Infeasible"}, {Feasible, "Feasible"}, {Optimal, "Optimal"}}};
};

class VantrelAEClient;

// The answer to a job submission, and that of the health query.
using VantrelAEClientJob = ServiceJob<VantrelAEClient>;
using VantrelAEClientHealth = ServiceHealth<VantrelAEClient>;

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

namespace json {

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
