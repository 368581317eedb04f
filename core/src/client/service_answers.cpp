/*
 * Turns parts of a service's JSON answer into job statuses and record objects, and throws where a
 * value has the wrong form.
 */
#include "libzel/client/service_answers.hpp"

#include <stdexcept>

#include "libzel/format.hpp"

namespace libzel {
namespace detail {

std::optional<VantrelAEClientJobStatus> JobStatusFromString(std::string_view text) noexcept {
    return FindExactEnumMember<VantrelAEClientJobStatus>(text);
}

VantrelAEClientJobStatus ReadJobStatus(json::Object answer) {
    yyjson_val *status = answer.Find("status");
    // An answer without the key counts as a finished job; only a status that is present can be
    // unknown.
    if (status == nullptr) return VantrelAEClientJobStatus::Completed;
    const json::Value value(status);
    if (value.IsString()) {
        if (auto member = JobStatusFromString(value.StringView())) return *member;
    }
    // Both a value that is no string and an unmatched name end here, quoted as JSON text.
    throw std::runtime_error(Format("unknown job status: {}", EscapedServiceText(value.Write())));
}

json::Object RecordObject(json::Value value, std::string_view record_name) {
    if (!value.IsObject()) throw json::BadCast(Format("{} is not constructible from JSON", record_name));
    return value.AsObject();
}

}  // namespace detail

namespace json {

template <>
VantrelAEClientJobStatus Cast<VantrelAEClientJobStatus>(Value value) {
    return detail::CastExactEnum<VantrelAEClientJobStatus>(value);
}

}  // namespace json
}  // namespace libzel
