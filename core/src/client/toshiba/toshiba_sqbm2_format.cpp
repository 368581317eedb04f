/*
 * Turns the records of the SQBM+ client into JSON text. Each FormatRecord overload fills the root
 * object of a document of its own and ends in Finish, which passes `pretty` on to the writer.
 * Settings, whether of a client, a parameter set or a solution, go through SettingsToJson with
 * SecretText::Masked, so a new overload has to pass it too.
 */
#include "libzel/client/toshiba/toshiba_sqbm2_format.hpp"

#include "libzel/client/settings_json.hpp"
#include "libzel/json/json_writer.hpp"

namespace libzel::detail {
namespace {

// Fills an object that the caller has made, so the same code serves the root of a record and each
// entry of "others".
void SolutionToJson(const ToshibaSQBM2ClientSolution &solution, json::MutObject object) {
    object.AddReal("value", solution.value);
    json::MutArray values = object.AddArray("result");
    for (const double v : solution.result) values.PushReal(v);
    SettingsToJson(solution.param.settings(), object.AddObject("param"), SecretText::Masked);
    object.AddInt("count", solution.count);
}

std::string Finish(json::MutableDocument &document, bool pretty) { return WriteRecordJson(document.raw(), pretty); }

}  // namespace

std::string FormatRecord(const ToshibaSQBM2ClientParameters &parameters, bool pretty) {
    json::MutableDocument document;
    SettingsToJson(parameters.settings(), document.Root(), SecretText::Masked);
    return Finish(document, pretty);
}

std::string FormatRecord(const ToshibaSQBM2ClientSolution &solution, bool pretty) {
    json::MutableDocument document;
    SolutionToJson(solution, document.Root());
    return Finish(document, pretty);
}

std::string FormatRecord(const ToshibaSQBM2ClientResult &result, bool pretty) {
    json::MutableDocument document;
    json::MutObject root = document.Root();
    // count() drops the unit: the numbers are in the units of the duration types of `time` and
    // `wait`.
    root.AddString("id", result.id).AddReal("time", result.time.count()).AddReal("wait", result.wait.count());
    root.AddString("message", result.message);
    // The result is passed as a solution, so its value, result, param and count stand beside "id"
    // and "time" in the root, not in an object of their own.
    SolutionToJson(result, root);
    root.AddInt("runs", result.runs);
    json::MutArray others = root.AddArray("others");
    for (const auto &other : result.others) SolutionToJson(other, others.PushObject());
    return Finish(document, pretty);
}

std::string FormatRecord(const ToshibaSQBM2Client &client, bool pretty) {
    json::MutableDocument document;
    json::MutObject root = document.Root();
    SettingsToJson(client.settings(), root, SecretText::Masked);
    // The key is missing, not null, when there is no cached version.
    if (const auto version = client.CachedVersion()) root.AddString("version", *version);
    SettingsToJson(client.parameters.settings(), root.AddObject("parameters"), SecretText::Masked);
    return Finish(document, pretty);
}

}  // namespace libzel::detail
