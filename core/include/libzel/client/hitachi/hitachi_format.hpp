// The printed forms of the Hitachi client and its records: JSON, compact for
// "{}" and indented for "{:p}", secrets masked.
#pragma once

#include <algorithm>
#include <string>

#include "libzel/client/hitachi/hitachi_client.hpp"
#include "libzel/client/record_format.hpp"
#include "libzel/format.hpp"

namespace libzel::detail {

// These overloads must stay above the template below: the plain records live in libzel, so
// argument-dependent lookup would not find an overload declared later in libzel::detail.
std::string FormatRecord(const HitachiClientParametersOutputs &outputs, bool pretty);
std::string FormatRecord(const HitachiClientParametersTemperature &temperature, bool pretty);
std::string FormatRecord(const HitachiClientParameters &parameters, bool pretty);
std::string FormatRecord(const HitachiClientResultResult &result, bool pretty);
std::string FormatRecord(const HitachiClientResult &result, bool pretty);
std::string FormatRecord(const HitachiClient &client, bool pretty);

// Supplies format() for each record's fmt::formatter; the overload is picked by the type of Record
// at compile time.
template <typename Record>
struct HitachiRecordFormatter : RecordFormatSpec {
    auto format(const Record &record, fmt::format_context &ctx) const -> fmt::format_context::iterator {
        const std::string text = FormatRecord(record, pretty);
        // Copies the text unchanged and returns the position after its last character, where fmt
        // goes on writing.
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};

}  // namespace libzel::detail

// The specializations stand outside libzel because a template of fmt can only be specialized from
// a namespace that encloses it.
template <>
struct fmt::formatter<libzel::HitachiClientParametersOutputs>
    : libzel::detail::HitachiRecordFormatter<libzel::HitachiClientParametersOutputs> {};
template <>
struct fmt::formatter<libzel::HitachiClientParametersTemperature>
    : libzel::detail::HitachiRecordFormatter<libzel::HitachiClientParametersTemperature> {};
template <>
struct fmt::formatter<libzel::HitachiClientParameters>
    : libzel::detail::HitachiRecordFormatter<libzel::HitachiClientParameters> {};
template <>
struct fmt::formatter<libzel::HitachiClientResultResult>
    : libzel::detail::HitachiRecordFormatter<libzel::HitachiClientResultResult> {};
template <>
struct fmt::formatter<libzel::HitachiClientResult>
    : libzel::detail::HitachiRecordFormatter<libzel::HitachiClientResult> {};
// Another record type would need both a FormatRecord overload and a specialization like this one,
// visible before its first use in a format call.
template <>
struct fmt::formatter<libzel::HitachiClient> : libzel::detail::HitachiRecordFormatter<libzel::HitachiClient> {};
