// The answers that the engine service and the legacy service give alike:
// the job states, the answer to a job submission and the health answer.
// Each client has record types of its own name (read failures name them),
// made from one template over the client.
//
// Reading rules: those of the record headers of both clients (a JSON object,
// else json::BadCast "{qualified name} is not constructible from JSON";
// members by exact key, others skipped, the last of repeated keys kept).
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "libzel/client/service_text.hpp"
#include "libzel/enum_names.hpp"
#include "libzel/format.hpp"
#include "libzel/json/json_reader.hpp"

namespace libzel {

using Milliseconds = std::chrono::duration<double, std::milli>;

enum class VantrelAEClientJobStatus : int { Submitted = 0, Waiting = 1, InProgress = 2, Error = 3, Completed = 4 };

template <>
struct EnumTable<VantrelAEClientJobStatus> {
    using enum VantrelAEClientJobStatus;
    static constexpr std::string_view type_name = "VantrelAEClientJobStatus";
    static constexpr std::array<std::pair<VantrelAEClientJobStatus, std::string_view>, 5> members{
        {{Submitted, "Submitted"}, {Waiting, "Waiting"}, {InProgress, "InProgress"}, {Error, "Error"},
         {Completed, "Completed"}}};
};

// The answer to a job submission.
template <typename Client>
struct ServiceJob {
    VantrelAEClientJobStatus status = VantrelAEClientJobStatus::Submitted;
    std::string submitted_at;
    std::optional<std::string> location;
};

// The answer of the health query.
template <typename Client>
struct ServiceHealth {
    std::string status;
    std::string version;
};

namespace json {

template <>
VantrelAEClientJobStatus Cast<VantrelAEClientJobStatus>(Value value);

}  // namespace json

namespace detail {

// The member whose name is exactly `text` (case-sensitive), else nothing.
template <typename E>
constexpr std::optional<E> FindExactEnumMember(std::string_view text) noexcept {
    for (const auto &[member, name] : EnumTable<E>::members) {
        if (name == text) return member;
    }
    return std::nullopt;
}

// A JSON string naming a member exactly; json::BadCast "JSON string, {text},
// is not convertible to {type name}" for any other text. A client whose
// states share another client's enumeration names its own type.
template <typename E>
E CastExactEnum(json::Value value, std::string_view type_name = EnumTable<E>::type_name) {
    const auto text = json::Cast<std::string_view>(value);
    if (auto member = FindExactEnumMember<E>(text)) return *member;
    throw json::BadCast(Format("JSON string, {}, is not convertible to {}", EscapedServiceText(text), type_name));
}

std::optional<VantrelAEClientJobStatus> JobStatusFromString(std::string_view text) noexcept;

// The status of a polled job answer: the first "status" member, Completed
// when there is none. A status that is no text or none of the five names
// throws std::runtime_error "unknown job status: {}" with its JSON text.
VantrelAEClientJobStatus ReadJobStatus(json::Object answer);

// The object of a record, else json::BadCast "{record_name} is not
// constructible from JSON".
json::Object RecordObject(json::Value value, std::string_view record_name);

// A number of milliseconds, whole or not.
inline Milliseconds CastMilliseconds(json::Value value) { return Milliseconds(json::Cast<double>(value)); }

template <typename Client>
ServiceJob<Client> ReadServiceJob(json::Value value, std::string_view record_name) {
    ServiceJob<Client> job;
    for (const json::Member m : RecordObject(value, record_name)) {
        if (m.key == "status") {
            job.status = json::Cast<VantrelAEClientJobStatus>(m.value);
        } else if (m.key == "submitted_at") {
            job.submitted_at = json::Cast<std::string>(m.value);
        } else if (m.key == "location") {
            job.location = json::Cast<std::string>(m.value);
        }
    }
    return job;
}

template <typename Client>
ServiceHealth<Client> ReadServiceHealth(json::Value value, std::string_view record_name) {
    ServiceHealth<Client> health;
    for (const json::Member m : RecordObject(value, record_name)) {
        if (m.key == "status") {
            health.status = json::Cast<std::string>(m.value);
        } else if (m.key == "version") {
            health.version = json::Cast<std::string>(m.value);
        }
    }
    return health;
}

}  // namespace detail
}  // namespace libzel
