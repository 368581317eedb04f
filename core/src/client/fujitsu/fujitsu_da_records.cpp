/*
 * Reads the JSON answers of the Fujitsu service into records. Each record has a Cast
 * specialisation, and nearly all of them give ReadRecord a callback that picks members by key;
 * nested records and lists cast their parts in turn, so one call on the root reads a whole answer.
 * A missing member keeps the default of the record and an unknown one is ignored, while a member
 * of the wrong kind throws and ends the reading. A specialisation has to be declared before its
 * first use, which matters when adding one for an inner record.
 */
#include "libzel/client/fujitsu/fujitsu_da_records.hpp"

#include <yyjson.h>

#include <algorithm>
#include <charconv>

#include "libzel/client/service_text.hpp"
#include "libzel/format.hpp"

namespace libzel {
namespace {

using json::Cast;
using json::Member;
using json::Value;
using json::ValueKind;

// Rule 1 and 2 of the header: `read(record, key, value)` takes the members
// it knows.
template <typename Record, typename Read>
Record ReadRecord(Value value, std::string_view type_name, Read read) {
    // Checked first, because AsObject below needs an object; null, arrays and plain values are
    // refused here.
    if (!value.IsObject()) json::ThrowNotConstructible(type_name, value);
    Record record;
    // The callbacks assign, so the last of repeated keys wins: {"code":1,"code":2} gives 2.
    // ReadConfiguration does the opposite and keeps the first.
    for (const Member m : value.AsObject()) read(record, m.key, m.value);
    return record;
}

// A short form for the callbacks below; the name is the one to show when the value is not a
// fitting list.
template <typename T>
std::vector<T> ReadList(Value value, std::string_view type_name) {
    return json::CastVector<T>(value, type_name);
}

// A flag of the service: true and false, null as false, the integers 0 and 1.
bool ReadFlag(Value value) {
    // Goes by the kind of the JSON value, with no conversion from texts or reals: "true" and 1.0
    // both end in the default branch.
    switch (value.kind()) {
        case ValueKind::Bool: return unsafe_yyjson_get_bool(value.raw());
        case ValueKind::Null: return false;
        case ValueKind::Integer: {
            yyjson_val *raw = value.raw();
            // yyjson keeps non-negative integers as unsigned and negative ones as signed, so what
            // passes this branch is below zero and has to be printed with yyjson_get_sint.
            if (yyjson_is_uint(raw)) {
                const std::uint64_t u = yyjson_get_uint(raw);
                // Only 0 and 1 are flags; a 2 throws instead of being taken for true.
                if (u <= 1) return u == 1;
                throw json::BadCast(Format("overflow detected: bool is not constructible from JSON integer {}", u));
            }
            throw json::BadCast(
                Format("overflow detected: bool is not constructible from JSON integer {}", yyjson_get_sint(raw)));
        }
        default: json::ThrowNotConstructible("bool", value);
    }
}

// The type shown in the error text when the configuration is not an object.
constexpr std::string_view kConfigurationName = "std::unordered_map<std::basic_string<char>, bool>";

// Reads the value of each variable, keyed by its index as text. The keys are not checked here;
// ParseVariableIndex does that when the result is decoded. The values follow ReadFlag, so true, 1,
// false, 0 and null are accepted.
std::unordered_map<std::string, bool> ReadConfiguration(Value value) {
    if (!value.IsObject()) json::ThrowNotConstructible(kConfigurationName, value);
    const json::Object object = value.AsObject();
    std::unordered_map<std::string, bool> map;
    // One allocation of the buckets: answers hold a key per variable.
    map.reserve(object.size());
    // The first of repeated keys stays.
    for (const Member m : object) map.try_emplace(std::string(m.key), ReadFlag(m.value));
    return map;
}

}  // namespace

// Writes the same three members that the Cast of this record reads, with the status as a name.
json::MutableDocument FujitsuDA4ClientJobStatusInfo::ToJson() const {
    json::MutableDocument document;
    document.Root()
        .AddString("job_id", job_id)
        .AddString("job_status", EnumMemberName(job_status))
        .AddString("start_time", start_time);
    return document;
}

namespace detail {

// Compares the start times as texts, character by character. This is the order in time only while
// they share one fixed-width format: "9:00" would come after "10:00". Jobs with an empty start
// time come first.
void SortJobsByStartTime(std::vector<FujitsuDA4ClientJobStatusInfo> &jobs) {
    // Stable, though nothing asks for it: equal times keep the service's order.
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const auto &a, const auto &b) { return a.start_time < b.start_time; });
}

// Reads the number at the start of a text and ignores the rest: "12.5ms" gives 12.5. A text that
// does not begin with a number gives 0, and so do a leading blank or a plus sign, which from_chars
// does not skip. It reports nothing, so a caller cannot tell a bad text from a real zero.
double ParseLeadingDouble(std::string_view text) noexcept {
    double value = 0.0;
    // from_chars takes the end of the range, so the view needs no terminating null, and it does
    // not depend on the locale.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // On this error from_chars leaves value untouched, so the result is chosen by hand: "1e999"
    // gives positive infinity and "-1e999" negative infinity.
    if (error == std::errc::result_out_of_range) {
        // Keeps the sign and the scale the text asked for.
        return text.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
    }
    // The remaining error is a text with no number at its start.
    return error == std::errc() ? value : 0.0;
}

}  // namespace detail

namespace json {

// Finds the member by its exact name, upper and lower case included. A name outside the table
// throws, so a new state of the service must be added to EnumTable before answers holding it can
// be read.
template <>
FujitsuDA4ClientJobStatusEnum Cast<FujitsuDA4ClientJobStatusEnum>(Value value) {
    const auto text = Cast<std::string_view>(value);
    for (const auto &[member, name] : EnumTable<FujitsuDA4ClientJobStatusEnum>::members) {
        if (name == text) return member;
    }
    // The text comes from the service, so it is escaped before it goes into the error message.
    throw BadCast(Format("JSON string, {}, is not convertible to {}", detail::EscapedServiceText(text),
                         EnumTable<FujitsuDA4ClientJobStatusEnum>::type_name));
}

// SubmitJob reads its answer through this and then checks the id for control characters; nothing
// is checked here beyond its being a string.
template <>
FujitsuDA4ClientJobID Cast<FujitsuDA4ClientJobID>(Value value) {
    return ReadRecord<FujitsuDA4ClientJobID>(value, "libzel::FujitsuDA4ClientJobID", [](auto &r, auto key, Value v) {
        if (key == "job_id") r.job_id = Cast<std::string>(v);
    });
}

// The answer to a cancel request, whose member is "status"; the entries of the job list name
// theirs "job_status".
template <>
FujitsuDA4ClientJobStatus Cast<FujitsuDA4ClientJobStatus>(Value value) {
    return ReadRecord<FujitsuDA4ClientJobStatus>(value, "libzel::FujitsuDA4ClientJobStatus",
                                                 [](auto &r, auto key, Value v) {
                                                     if (key == "status")
                                                         r.status = Cast<FujitsuDA4ClientJobStatusEnum>(v);
                                                 });
}

// One entry of the job list. The start time is kept as text and is not parsed, which is why
// SortJobsByStartTime compares strings.
template <>
FujitsuDA4ClientJobStatusInfo Cast<FujitsuDA4ClientJobStatusInfo>(Value value) {
    return ReadRecord<FujitsuDA4ClientJobStatusInfo>(
        value, "libzel::FujitsuDA4ClientJobStatusInfo", [](auto &r, auto key, Value v) {
            if (key == "job_id") {
                r.job_id = Cast<std::string>(v);
            } else if (key == "job_status") {
                // An unknown status name throws out of the whole list, so one such entry makes
                // GetJobs fail.
                r.job_status = Cast<FujitsuDA4ClientJobStatusEnum>(v);
            } else if (key == "start_time") {
                r.start_time = Cast<std::string>(v);
            }
        });
}

// An answer without the member reads as a list with its default content, not as an error.
template <>
FujitsuDA4ClientJobStatusList Cast<FujitsuDA4ClientJobStatusList>(Value value) {
    return ReadRecord<FujitsuDA4ClientJobStatusList>(
        value, "libzel::FujitsuDA4ClientJobStatusList", [](auto &r, auto key, Value v) {
            if (key == "job_status_list")
                r.job_status_list = ReadList<FujitsuDA4ClientJobStatusInfo>(
                    v, "std::vector<libzel::FujitsuDA4ClientJobStatusInfo>");
        });
}

// One point of the progress list. DecodeFujitsuResult compares its two energies with those of a
// solution to find when that solution was reached.
template <>
FujitsuDA4ClientProgress Cast<FujitsuDA4ClientProgress>(Value value) {
    return ReadRecord<FujitsuDA4ClientProgress>(value, "libzel::FujitsuDA4ClientProgress",
                                                [](auto &r, auto key, Value v) {
                                                    if (key == "energy") {
                                                        r.energy = Cast<double>(v);
                                                    } else if (key == "penalty_energy") {
                                                        r.penalty_energy = Cast<double>(v);
                                                    } else if (key == "time") {
                                                        // A JSON number that the decoder multiplies by 1000
                                                        // to get milliseconds, whereas the solver timing
                                                        // comes as texts already in milliseconds.
                                                        r.time = Cast<double>(v);
                                                    }
                                                });
}

// One solution with its energies and the values of its variables. Both energies matter beyond
// display: they are the key by which the decoder finds the matching progress point.
template <>
FujitsuDA4ClientQuboSolution Cast<FujitsuDA4ClientQuboSolution>(Value value) {
    return ReadRecord<FujitsuDA4ClientQuboSolution>(value, "libzel::FujitsuDA4ClientQuboSolution",
                                                    [](auto &r, auto key, Value v) {
                                                        if (key == "energy") {
                                                            r.energy = Cast<double>(v);
                                                        } else if (key == "penalty_energy") {
                                                            r.penalty_energy = Cast<double>(v);
                                                        } else if (key == "frequency") {
                                                            r.frequency = Cast<int>(v);
                                                        } else if (key == "configuration") {
                                                            // Read by a function of its own rather than a Cast,
                                                            // because its values follow the wider flag rules and
                                                            // its first repeated key stays.
                                                            r.configuration = ReadConfiguration(v);
                                                        }
                                                    });
}

// The service sends its times as texts holding numbers of milliseconds. A
// member of another kind is a malformed answer like any other: a BadCast, so
// that a repeated solve counts the attempt as failed and goes on.
template <>
FujitsuDA4ClientSolverTiming Cast<FujitsuDA4ClientSolverTiming>(Value value) {
    // Walks the members itself instead of using ReadRecord, and has its own error text for a value
    // that is not an object.
    if (!value.IsObject()) throw BadCast("FujitsuDA4ClientSolverTiming is not constructible from JSON");
    FujitsuDA4ClientSolverTiming timing;
    for (const Member m : value.AsObject()) {
        if (m.key == "solve_time") {
            // The cast to a text view throws for a JSON number, so 12.5 without quotes is refused,
            // while the text "12.5" is read and the text "abc" gives 0.
            timing.solve_time = detail::ParseLeadingDouble(Cast<std::string_view>(m.value));
        } else if (m.key == "total_elapsed_time") {
            timing.total_elapsed_time = detail::ParseLeadingDouble(Cast<std::string_view>(m.value));
        }
    }
    return timing;
}

// Gathers what DecodeFujitsuResult needs: the solutions, the progress points to date them, and the
// solve time to start from.
template <>
FujitsuDA4ClientQuboSolutionList Cast<FujitsuDA4ClientQuboSolutionList>(Value value) {
    return ReadRecord<FujitsuDA4ClientQuboSolutionList>(
        value, "libzel::FujitsuDA4ClientQuboSolutionList", [](auto &r, auto key, Value v) {
            if (key == "progress") {
                r.progress = ReadList<FujitsuDA4ClientProgress>(v, "std::vector<libzel::FujitsuDA4ClientProgress>");
            } else if (key == "result_status") {
                // Goes through ReadFlag, so 0, 1 and null are accepted besides true and false.
                r.result_status = ReadFlag(v);
            } else if (key == "solutions") {
                r.solutions =
                    ReadList<FujitsuDA4ClientQuboSolution>(v, "std::vector<libzel::FujitsuDA4ClientQuboSolution>");
            } else if (key == "timing") {
                // A null is not an object, so "timing": null throws, unlike a missing member,
                // which keeps the defaults.
                r.timing = Cast<FujitsuDA4ClientSolverTiming>(v);
            }
        });
}

// The root of a result answer. ReadResult builds a FujitsuDA4ClientResult from it, so a member
// added here reaches callers only if that conversion carries it over.
template <>
FujitsuDA4ClientQuboResponse Cast<FujitsuDA4ClientQuboResponse>(Value value) {
    return ReadRecord<FujitsuDA4ClientQuboResponse>(value, "libzel::FujitsuDA4ClientQuboResponse",
                                                    [](auto &r, auto key, Value v) {
                                                        if (key == "qubo_solution") {
                                                            r.qubo_solution = Cast<FujitsuDA4ClientQuboSolutionList>(v);
                                                        } else if (key == "status") {
                                                            r.status = Cast<FujitsuDA4ClientJobStatusEnum>(v);
                                                        } else if (key == "message") {
                                                            r.message = Cast<std::string>(v);
                                                        }
                                                    });
}

// An entry of the message list sent with refusals. All four members must be strings: a numeric
// "time" throws, and FailureText then falls back to quoting the whole body.
template <>
FujitsuDA4ClientMessage::Messages Cast<FujitsuDA4ClientMessage::Messages>(Value value) {
    return ReadRecord<FujitsuDA4ClientMessage::Messages>(value, "libzel::FujitsuDA4ClientMessage::Messages",
                                                         [](auto &r, auto key, Value v) {
                                                             if (key == "message") {
                                                                 r.message = Cast<std::string>(v);
                                                             } else if (key == "method") {
                                                                 r.method = Cast<std::string>(v);
                                                             } else if (key == "time") {
                                                                 r.time = Cast<std::string>(v);
                                                             } else if (key == "detail") {
                                                                 r.detail = Cast<std::string>(v);
                                                             }
                                                         });
}

// The key "message" appears on two levels: outside it holds a list, inside each entry a text, as
// in {"message":[{"message":"busy"}]}. A plain text on the outer level is therefore refused.
template <>
FujitsuDA4ClientMessage Cast<FujitsuDA4ClientMessage>(Value value) {
    return ReadRecord<FujitsuDA4ClientMessage>(
        value, "libzel::FujitsuDA4ClientMessage", [](auto &r, auto key, Value v) {
            if (key == "message")
                r.message = ReadList<FujitsuDA4ClientMessage::Messages>(
                    v, "std::vector<libzel::FujitsuDA4ClientMessage::Messages>");
        });
}

// The inner part of an error answer. The code has to be an integer, while title and message are
// texts; FailureText quotes only the message.
template <>
FujitsuDA4ClientCommonError::Error Cast<FujitsuDA4ClientCommonError::Error>(Value value) {
    return ReadRecord<FujitsuDA4ClientCommonError::Error>(value, "libzel::FujitsuDA4ClientCommonError::Error",
                                                          [](auto &r, auto key, Value v) {
                                                              if (key == "code") {
                                                                  r.code = Cast<int>(v);
                                                              } else if (key == "title") {
                                                                  r.title = Cast<std::string>(v);
                                                              } else if (key == "message") {
                                                                  r.message = Cast<std::string>(v);
                                                              }
                                                          });
}

// Unwraps the "error" member and ignores others beside it. HealthCheckImpl and FailureText both
// read error answers through this, so a stricter reading here would change what either of them
// reports.
template <>
FujitsuDA4ClientCommonError Cast<FujitsuDA4ClientCommonError>(Value value) {
    return ReadRecord<FujitsuDA4ClientCommonError>(value, "libzel::FujitsuDA4ClientCommonError",
                                                   [](auto &r, auto key, Value v) {
                                                       if (key == "error")
                                                           r.error = Cast<FujitsuDA4ClientCommonError::Error>(v);
                                                   });
}

}  // namespace json
}  // namespace libzel
