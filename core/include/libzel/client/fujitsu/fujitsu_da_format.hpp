// The printed forms of the Fujitsu clients and their records: JSON, compact
// for "{}" and indented for "{:p}", secrets masked; the job status prints its
// member name ("{}") or "FujitsuDA4ClientJobStatusEnum.Name" ("{:r}").
#pragma once

#include <algorithm>
#include <string>

#include "libzel/client/fujitsu/fujitsu_da_client.hpp"
#include "libzel/client/fujitsu/fujitsu_da_records.hpp"
#include "libzel/client/record_format.hpp"
#include "libzel/enum_names.hpp"
#include "libzel/format.hpp"

namespace libzel::detail {

// Each overload has to be declared above the formatter template: its unqualified call sees names
// declared before it, and argument-dependent lookup adds the records' namespace libzel, not
// libzel::detail.
std::string FormatRecord(const FujitsuDA4ClientParameters &parameters, bool pretty);
std::string FormatRecord(const FujitsuDA4Client &client, bool pretty);
std::string FormatRecord(const FujitsuDA4ClientProgress &record, bool pretty);
std::string FormatRecord(const FujitsuDA4ClientQuboSolution &record, bool pretty);
std::string FormatRecord(const FujitsuDA4ClientSolverTiming &record, bool pretty);
std::string FormatRecord(const FujitsuDA4ClientQuboSolutionList &record, bool pretty);
std::string FormatRecord(const FujitsuDA4ClientResult &record, bool pretty);
std::string FormatRecord(const FujitsuDA4ClientCommonError &record, bool pretty);
std::string FormatRecord(const FujitsuDA4ClientCommonError::Error &record, bool pretty);
std::string FormatRecord(const FujitsuDA4ClientJobStatusInfo &record, bool pretty);

// The base supplies parse() and the pretty flag; the static type of Record picks the overload at
// compile time.
template <typename Record>
struct FujitsuDARecordFormatter : RecordFormatSpec {
    auto format(const Record &record, fmt::format_context &ctx) const -> fmt::format_context::iterator {
        // The whole text is built before a character goes out, so a throw from FormatRecord leaves
        // nothing of this record in the output.
        const std::string text = FormatRecord(record, pretty);
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};

}  // namespace libzel::detail

// A full specialisation must stand in a namespace enclosing fmt, hence its place after
// libzel::detail is closed, with qualified type names.
#define LIBZEL_FUJITSU_DA_FORMATTER(Record) \
    template <>                             \
    struct fmt::formatter<Record> : libzel::detail::FujitsuDARecordFormatter<Record> {}

LIBZEL_FUJITSU_DA_FORMATTER(libzel::FujitsuDA4ClientParameters);
LIBZEL_FUJITSU_DA_FORMATTER(libzel::FujitsuDA4Client);
// No overload above names this type, so the call needs an implicit conversion to the parameter of
// one, such as a reference to a base class.
LIBZEL_FUJITSU_DA_FORMATTER(libzel::FujitsuDA3cClient);
LIBZEL_FUJITSU_DA_FORMATTER(libzel::FujitsuDA4ClientProgress);
LIBZEL_FUJITSU_DA_FORMATTER(libzel::FujitsuDA4ClientQuboSolution);
LIBZEL_FUJITSU_DA_FORMATTER(libzel::FujitsuDA4ClientSolverTiming);
LIBZEL_FUJITSU_DA_FORMATTER(libzel::FujitsuDA4ClientQuboSolutionList);
LIBZEL_FUJITSU_DA_FORMATTER(libzel::FujitsuDA4ClientResult);
LIBZEL_FUJITSU_DA_FORMATTER(libzel::FujitsuDA4ClientCommonError);
LIBZEL_FUJITSU_DA_FORMATTER(libzel::FujitsuDA4ClientCommonError::Error);
LIBZEL_FUJITSU_DA_FORMATTER(libzel::FujitsuDA4ClientJobStatusInfo);

#undef LIBZEL_FUJITSU_DA_FORMATTER

// A scoped enumeration converts to none of the record types, so it takes its names from its
// EnumTable instead.
template <>
struct fmt::formatter<libzel::FujitsuDA4ClientJobStatusEnum>
    : libzel::detail::EnumFormatter<libzel::FujitsuDA4ClientJobStatusEnum> {};
