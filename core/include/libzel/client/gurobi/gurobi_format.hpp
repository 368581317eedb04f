// The printed forms of the Gurobi client and its records: JSON, compact for
// "{}" and indented for "{:p}", secrets masked.
#pragma once

#include <string>

#include "libzel/client/gurobi/gurobi_client.hpp"
#include "libzel/client/record_format.hpp"
#include "libzel/format.hpp"

namespace libzel::detail {

// These stand before the template because its call would not find overloads of libzel::detail
// declared after it.
std::string FormatRecord(const GurobiClientParameters &parameters, bool pretty);
std::string FormatRecord(const GurobiClientResult &result, bool pretty);
std::string FormatRecord(const GurobiClient &client, bool pretty);

template <typename Record>
struct GurobiRecordFormatter : RecordFormatSpec {
    auto format(const Record &record, fmt::format_context &ctx) const -> fmt::format_context::iterator {
        // Finished before the copy starts: if it throws, the output holds no part of the record.
        const std::string text = FormatRecord(record, pretty);
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};

}  // namespace libzel::detail

template <>
struct fmt::formatter<libzel::GurobiClientParameters>
    : libzel::detail::GurobiRecordFormatter<libzel::GurobiClientParameters> {};
template <>
struct fmt::formatter<libzel::GurobiClientResult> : libzel::detail::GurobiRecordFormatter<libzel::GurobiClientResult> {
};
// The client is passed by reference all the way to FormatRecord; a copy would be given a new,
// empty library cache.
template <>
struct fmt::formatter<libzel::GurobiClient> : libzel::detail::GurobiRecordFormatter<libzel::GurobiClient> {};
