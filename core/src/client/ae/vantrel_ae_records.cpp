#include "libzel/client/ae/vantrel_ae_records.hpp"

#include <stdexcept>

#include "libzel/format.hpp"

namespace libzel {
namespace {

using json::Cast;
using json::Member;
using json::Object;
using json::Value;

template <typename E>
std::optional<E> ExactMember(std::string_view text) noexcept {
    for (const auto &[member, name] : EnumTable<E>::members) {
        if (name == text) return member;
    }
    return std::nullopt;
}

template <typename E>
E CastEnum(Value value) {
    const auto text = Cast<std::string_view>(value);
    if (auto member = ExactMember<E>(text)) return *member;
    throw json::BadCast(Format("JSON string, {}, is not convertible to {}", text, EnumTable<E>::type_name));
}

Object RecordObject(Value value, std::string_view record_name) {
    if (!value.IsObject()) throw json::BadCast(Format("{} is not constructible from JSON", record_name));
    return value.AsObject();
}

Milliseconds CastMilliseconds(Value value) { return Milliseconds(Cast<double>(value)); }

}  // namespace

namespace detail {

std::optional<VantrelAEClientJobStatus> JobStatusFromString(std::string_view text) noexcept {
    return ExactMember<VantrelAEClientJobStatus>(text);
}

VantrelAEClientJobStatus ReadJobStatus(json::Object answer) {
    yyjson_val *status = answer.Find("status");
    if (status == nullptr) return VantrelAEClientJobStatus::Completed;
    const Value value(status);
    if (value.IsString()) {
        if (auto member = JobStatusFromString(value.StringView())) return *member;
    }
    throw std::runtime_error(Format("unknown job status: {}", value.Write()));
}

}  // namespace detail

namespace json {

template <>
VantrelAEClientJobStatus Cast<VantrelAEClientJobStatus>(Value value) {
    return CastEnum<VantrelAEClientJobStatus>(value);
}

template <>
VantrelAEClientSolutionStatus Cast<VantrelAEClientSolutionStatus>(Value value) {
    return CastEnum<VantrelAEClientSolutionStatus>(value);
}

template <>
VantrelAEClientJob Cast<VantrelAEClientJob>(Value value) {
    VantrelAEClientJob job;
    for (const Member m : RecordObject(value, "libzel::VantrelAEClientJob")) {
        if (m.key == "status") {
            job.status = Cast<VantrelAEClientJobStatus>(m.value);
        } else if (m.key == "submitted_at") {
            job.submitted_at = Cast<std::string>(m.value);
        } else if (m.key == "location") {
            job.location = Cast<std::string>(m.value);
        }
    }
    return job;
}

template <>
VantrelAEClientHealth Cast<VantrelAEClientHealth>(Value value) {
    VantrelAEClientHealth health;
    for (const Member m : RecordObject(value, "libzel::VantrelAEClientHealth")) {
        if (m.key == "status") {
            health.status = Cast<std::string>(m.value);
        } else if (m.key == "version") {
            health.version = Cast<std::string>(m.value);
        }
    }
    return health;
}

template <>
VantrelAEClientResultSolution Cast<VantrelAEClientResultSolution>(Value value) {
    VantrelAEClientResultSolution solution;
    for (const Member m : RecordObject(value, "libzel::VantrelAEClientResultSolution")) {
        if (m.key == "time_stamp_ms") {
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
