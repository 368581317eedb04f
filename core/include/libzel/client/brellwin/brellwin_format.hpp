// The printed forms of the legacy client and its records: JSON, compact for
// "{}" and indented for "{:p}", secrets masked.
#pragma once

#include <algorithm>
#include <string>

#include "libzel/client/brellwin/brellwin_client.hpp"
#include "libzel/client/brellwin/brellwin_records.hpp"
#include "libzel/client/record_format.hpp"
#include "libzel/format.hpp"

namespace libzel::detail {

// Turns the legacy client, its parameter records and its results into text for fmt. Each printable
// type pairs a FormatRecord overload, which builds the whole string, with a fmt::formatter
// specialisation that inherits the shared template and so passes its value to that overload.
std::string FormatRecord(const BrellwinClientParametersOutputs &outputs, bool pretty);
std::string FormatRecord(const BrellwinClientParameters &parameters, bool pretty);
std::string FormatRecord(const BrellwinClientResultExecutionTime &time, bool pretty);
std::string FormatRecord(const BrellwinClientResultExecutionParameters &parameters, bool pretty);
std::string FormatRecord(const BrellwinClientResult &result, bool pretty);
std::string FormatRecord(const BrellwinClient &client, bool pretty);

// FormatRecord overloads must be declared above this template: argument-dependent lookup for a
// libzel record does not search libzel::detail, so a later one would not be found.
template <typename Record>
struct BrellwinRecordFormatter : RecordFormatSpec {
    auto format(const Record &record, fmt::format_context &ctx) const -> fmt::format_context::iterator {
        const std::string text = FormatRecord(record, pretty);
        // Returns the position after the last character, where fmt continues with the rest of the
        // format string.
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};

}  // namespace libzel::detail

// Specialised at global scope because fmt's template cannot be specialised from inside
// libzel::detail.
template <>
struct fmt::formatter<libzel::BrellwinClientParametersOutputs>
    : libzel::detail::BrellwinRecordFormatter<libzel::BrellwinClientParametersOutputs> {};
template <>
struct fmt::formatter<libzel::BrellwinClientParameters>
    : libzel::detail::BrellwinRecordFormatter<libzel::BrellwinClientParameters> {};
template <>
struct fmt::formatter<libzel::BrellwinClientResultExecutionTime>
    : libzel::detail::BrellwinRecordFormatter<libzel::BrellwinClientResultExecutionTime> {};
template <>
struct fmt::formatter<libzel::BrellwinClientResultExecutionParameters>
    : libzel::detail::BrellwinRecordFormatter<libzel::BrellwinClientResultExecutionParameters> {};
template <>
struct fmt::formatter<libzel::BrellwinClientResult>
    : libzel::detail::BrellwinRecordFormatter<libzel::BrellwinClientResult> {};
// Formatting takes the client by const reference; a copy would bind fresh property holders.
template <>
struct fmt::formatter<libzel::BrellwinClient> : libzel::detail::BrellwinRecordFormatter<libzel::BrellwinClient> {};
