// The printed forms of the SQBM+ client and its records: JSON, compact for
// "{}" and indented for "{:p}", secrets masked.
#pragma once

#include <algorithm>
#include <string>

#include "libzel/client/record_format.hpp"
#include "libzel/client/toshiba/toshiba_sqbm2_client.hpp"
#include "libzel/format.hpp"

namespace libzel::detail {

// Turns the client and its records into text for fmt: each formatter specialization inherits one
// shared template, which has a FormatRecord overload build the whole string and then copies it to
// the output.
std::string FormatRecord(const ToshibaSQBM2ClientParameters &parameters, bool pretty);
std::string FormatRecord(const ToshibaSQBM2ClientSolution &solution, bool pretty);
std::string FormatRecord(const ToshibaSQBM2ClientResult &result, bool pretty);
std::string FormatRecord(const ToshibaSQBM2Client &client, bool pretty);

// The format spec's parsing and the `pretty` flag come from the base.
template <typename Record>
struct ToshibaSQBM2RecordFormatter : RecordFormatSpec {
    auto format(const Record &record, fmt::format_context &ctx) const -> fmt::format_context::iterator {
        // The overloads must be declared above this template: argument-dependent lookup searches
        // libzel, not detail. A result also passes as a solution, so its own exact overload is
        // what keeps it from printing as one.
        const std::string text = FormatRecord(record, pretty);
        // The returned iterator, past the last character, is where fmt continues.
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};

}  // namespace libzel::detail

template <>
struct fmt::formatter<libzel::ToshibaSQBM2ClientParameters>
    : libzel::detail::ToshibaSQBM2RecordFormatter<libzel::ToshibaSQBM2ClientParameters> {};
template <>
struct fmt::formatter<libzel::ToshibaSQBM2ClientSolution>
    : libzel::detail::ToshibaSQBM2RecordFormatter<libzel::ToshibaSQBM2ClientSolution> {};
template <>
struct fmt::formatter<libzel::ToshibaSQBM2ClientResult>
    : libzel::detail::ToshibaSQBM2RecordFormatter<libzel::ToshibaSQBM2ClientResult> {};
template <>
struct fmt::formatter<libzel::ToshibaSQBM2Client>
    : libzel::detail::ToshibaSQBM2RecordFormatter<libzel::ToshibaSQBM2Client> {};
