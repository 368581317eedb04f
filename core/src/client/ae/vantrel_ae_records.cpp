/*
 * Reads the engine's JSON answers into typed records through specializations of json::Cast. A
 * result is read member by member, its list of solutions through CastVector, and each solution
 * reads its status through the enum's own Cast. Jobs and health reports are handed to shared
 * readers parameterized on the client type. In the member loops the order of keys does not matter,
 * and an absent key leaves its field as constructed.
 */
#include "libzel/client/ae/vantrel_ae_records.hpp"

namespace libzel {
namespace {

using detail::CastMilliseconds;
using detail::RecordObject;
using json::Cast;
using json::Member;
using json::Value;

}  // namespace

namespace json {

template <>
VantrelAEClientSolutionStatus Cast<VantrelAEClientSolutionStatus>(Value value) {
    return detail::CastExactEnum<VantrelAEClientSolutionStatus>(value);
}

template <>
VantrelAEClientJob Cast<VantrelAEClientJob>(Value value) {
    return detail::ReadServiceJob<VantrelAEClient>(value, "libzel::VantrelAEClientJob");
}

template <>
VantrelAEClientHealth Cast<VantrelAEClientHealth>(Value value) {
    return detail::ReadServiceHealth<VantrelAEClient>(value, "libzel::VantrelAEClientHealth");
}

template <>
VantrelAEClientResultSolution Cast<VantrelAEClientResultSolution>(Value value) {
    VantrelAEClientResultSolution solution;
    // A key that the chain does not name falls through without an error, so extra members do not
    // break reading. If a key comes twice, the later value replaces the earlier.
    for (const Member m : RecordObject(value, "libzel::VantrelAEClientResultSolution")) {
        if (m.key == "time_stamp_ms") {
            // The unit is part of the key; SolutionToJson writes the duration's count() back under
            // the same name.
            solution.time_stamp_ms = CastMilliseconds(m.value);
        } else if (m.key == "objective") {
            solution.objective = Cast<double>(m.value);
        } else if (m.key == "values") {
            solution.values = Cast<std::vector<signed char>>(m.value);
        } else if (m.key == "status") {
            solution.status = Cast<VantrelAEClientSolutionStatus>(m.value);
        }
    }
    return solution;
}

template <>
VantrelAEClientResult Cast<VantrelAEClientResult>(Value value) {
    VantrelAEClientResult result;
    for (const Member m : RecordObject(value, "libzel::VantrelAEClientResult")) {
        const std::string_view key = m.key;
        if (key == "solutions") {
            result.solutions = CastVector<VantrelAEClientResultSolution>(
                m.value, "std::vector<libzel::VantrelAEClientResultSolution>");
        } else if (key == "execution_time_ms") {
            result.execution_time_ms = CastMilliseconds(m.value);
        } else if (key == "queue_time_ms") {
            result.queue_time_ms = CastMilliseconds(m.value);
        } else if (key == "submitted_at") {
            result.submitted_at = Cast<std::string>(m.value);
        } else if (key == "started_at") {
            result.started_at = Cast<std::string>(m.value);
        } else if (key == "num_gpus") {
            result.num_gpus = Cast<int>(m.value);
        } else if (key == "num_samplings") {
            // Read as unsigned long long, matching AddUint in FormatRecord, so counts above the
            // signed range still have room.
            result.num_samplings = Cast<unsigned long long>(m.value);
        } else if (key == "num_flips") {
            result.num_flips = Cast<unsigned long long>(m.value);
        } else if (key == "warnings") {
            result.warnings = Cast<std::vector<std::string>>(m.value);
        } else if (key == "version") {
            result.version = Cast<std::string>(m.value);
        }
    }
    return result;
}

}  // namespace json
}  // namespace libzel
