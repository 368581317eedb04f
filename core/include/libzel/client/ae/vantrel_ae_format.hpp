// The printed forms of the engine client and its records: JSON, compact for
// "{}" and indented for "{:p}", secrets masked; the enumerations print their
// member names ("{}") or "Type.Member" ("{:r}").
#pragma once

#include <string>

#include "libzel/client/ae/vantrel_ae_client.hpp"
#include "libzel/client/ae/vantrel_ae_records.hpp"
#include "libzel/client/record_format.hpp"
#include "libzel/format.hpp"

namespace libzel::detail {

// These overloads must stay declared ahead of VantrelAERecordFormatter: the records live in
// libzel, so argument-dependent lookup would not find a detail overload declared after the
// template.
std::string FormatRecord(const VantrelAEClientParameters &parameters, bool pretty);
std::string FormatRecord(const VantrelAEClientResultSolution &solution, bool pretty);
std::string FormatRecord(const VantrelAEClientResult &result, bool pretty);
std::string FormatRecord(const VantrelAEClient &client, bool pretty);

// Shared base of the record formatters below; `pretty` comes from RecordFormatSpec, and overload
// resolution on Record picks the text builder.
template <typename Record>
struct VantrelAERecordFormatter : RecordFormatSpec {
    auto format(const Record &record, fmt::format_context &ctx) const -> fmt::format_context::iterator {
        // The text is complete before the first character is copied, so an exception from
        // FormatRecord leaves nothing of this record in the output.
        const std::string text = FormatRecord(record, pretty);
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};

}  // namespace libzel::detail

// A specialisation must be visible wherever its type is formatted, so such code includes this
// header.
template <>
struct fmt::formatter<libzel::VantrelAEClientParameters>
    : libzel::detail::VantrelAERecordFormatter<libzel::VantrelAEClientParameters> {};
template <>
struct fmt::formatter<libzel::VantrelAEClientResultSolution>
    : libzel::detail::VantrelAERecordFormatter<libzel::VantrelAEClientResultSolution> {};
template <>
struct fmt::formatter<libzel::VantrelAEClientResult>
    : libzel::detail::VantrelAERecordFormatter<libzel::VantrelAEClientResult> {};
template <>
struct fmt::formatter<libzel::VantrelAEClient> : libzel::detail::VantrelAERecordFormatter<libzel::VantrelAEClient> {};
// An enumeration has no FormatRecord overload, hence the different base.
template <>
struct fmt::formatter<libzel::VantrelAEClientSolutionStatus>
    : libzel::detail::EnumFormatter<libzel::VantrelAEClientSolutionStatus> {};
