/*
 * Turns the Fujitsu records, parameters and client settings into JSON text. For a record, Print
 * creates the document, the ToJson overload for its type fills the root, and overloads of outer
 * records call those of their parts. Parameters and client settings are written through
 * SettingsToJson instead, and the client's own settings are masked there. Both ways end in
 * WriteRecordJson, which receives the pretty switch.
 */
#include "libzel/client/fujitsu/fujitsu_da_format.hpp"

#include <type_traits>

#include "libzel/client/settings_json.hpp"
#include "libzel/json/json_writer.hpp"

namespace libzel::detail {
namespace {

void ToJson(const FujitsuDA4ClientProgress &r, json::MutObject o) {
    o.AddReal("energy", r.energy).AddReal("penalty_energy", r.penalty_energy).AddReal("time", r.time);
}

void ToJson(const FujitsuDA4ClientQuboSolution &r, json::MutObject o) {
    o.AddReal("energy", r.energy).AddReal("penalty_energy", r.penalty_energy).AddInt("frequency", r.frequency);
    json::MutObject configuration = o.AddObject("configuration");
    // Members are added in the order in which the map is walked, not sorted by variable index.
    for (const auto &[key, value] : r.configuration) configuration.AddBool(key, value);
}

void ToJson(const FujitsuDA4ClientSolverTiming &r, json::MutObject o) {
    o.AddReal("solve_time", r.solve_time).AddReal("total_elapsed_time", r.total_elapsed_time);
}

void ToJson(const FujitsuDA4ClientQuboSolutionList &r, json::MutObject o) {
    // The array is attached first and filled through its handle, so an empty list still shows up
    // as an empty array.
    json::MutArray progress = o.AddArray("progress");
    for (const auto &point : r.progress) ToJson(point, progress.PushObject());
    o.AddBool("result_status", r.result_status);
    json::MutArray solutions = o.AddArray("solutions");
    for (const auto &solution : r.solutions) ToJson(solution, solutions.PushObject());
    ToJson(r.timing, o.AddObject("timing"));
}

void ToJson(const FujitsuDA4ClientResult &r, json::MutObject o) {
    ToJson(r.qubo_solution, o.AddObject("qubo_solution"));
    // The status is written as the name of its enum member, not as a number.
    o.AddString("status", EnumMemberName(r.status)).AddString("message", r.message);
}

void ToJson(const FujitsuDA4ClientCommonError::Error &r, json::MutObject o) {
    o.AddInt("code", r.code).AddString("title", r.title).AddString("message", r.message);
}

void ToJson(const FujitsuDA4ClientCommonError &r, json::MutObject o) { ToJson(r.error, o.AddObject("error")); }

void ToJson(const FujitsuDA4ClientJobStatusInfo &r, json::MutObject o) {
    o.AddString("job_id", r.job_id)
        .AddString("job_status", EnumMemberName(r.job_status))
        .AddString("start_time", r.start_time);
}

// The ToJson overloads have to stand above this template: they live in a namespace that argument
// lookup does not search for these record types, so one declared further down would not be found.
template <typename Record>
std::string Print(const Record &record, bool pretty) {
    json::MutableDocument document;
    ToJson(record, document.Root());
    return WriteRecordJson(document.raw(), pretty);
}

}  // namespace

std::string FormatRecord(const FujitsuDA4ClientParameters &parameters, bool pretty) {
    json::MutableDocument document;
    // Shares the client's own writer, so parameters look the same here and inside a printed
    // client.
    FujitsuDA4Client::ParametersToJson(parameters, document.Root());
    return WriteRecordJson(document.raw(), pretty);
}

// The connection settings, then the parameters, then the request switches.
std::string FormatRecord(const FujitsuDA4Client &client, bool pretty) {
    json::MutableDocument document;
    json::MutObject root = document.Root();
    // Looks at the static type of a settings row, not at its value: a row counts as a switch only
    // when its type is exactly bool.
    auto is_switch = [](const auto &row) { return std::is_same_v<typename std::decay_t<decltype(row)>::Type, bool>; };
    // This filter and the one of the last pass are opposites, so a row passes exactly one of them
    // and is not written twice.
    SettingsToJson(client.settings(), root, SecretText::Masked, [&](const auto &row) { return !is_switch(row); });
    FujitsuDA4Client::ParametersToJson(client.parameters, root.AddObject("parameters"));
    SettingsToJson(client.settings(), root, SecretText::Masked, is_switch);
    return WriteRecordJson(document.raw(), pretty);
}

// A new record type needs a ToJson overload above Print and a forwarding line here.
std::string FormatRecord(const FujitsuDA4ClientProgress &r, bool pretty) { return Print(r, pretty); }
std::string FormatRecord(const FujitsuDA4ClientQuboSolution &r, bool pretty) { return Print(r, pretty); }
std::string FormatRecord(const FujitsuDA4ClientSolverTiming &r, bool pretty) { return Print(r, pretty); }
std::string FormatRecord(const FujitsuDA4ClientQuboSolutionList &r, bool pretty) { return Print(r, pretty); }
std::string FormatRecord(const FujitsuDA4ClientResult &r, bool pretty) { return Print(r, pretty); }
std::string FormatRecord(const FujitsuDA4ClientCommonError &r, bool pretty) { return Print(r, pretty); }
std::string FormatRecord(const FujitsuDA4ClientCommonError::Error &r, bool pretty) { return Print(r, pretty); }
std::string FormatRecord(const FujitsuDA4ClientJobStatusInfo &r, bool pretty) { return Print(r, pretty); }

}  // namespace libzel::detail
