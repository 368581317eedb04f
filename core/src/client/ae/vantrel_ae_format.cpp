/*
 * Turns client, parameter and result records into JSON text. Each overload builds a fresh
 * document, fills its root and hands it to WriteRecordJson. Solutions go through one helper
 * whether written alone or inside a result, and parameters go through
 * VantrelAEClient::ParametersToJson, which the engine request also uses, so a change to either
 * writer shows in several outputs.
 */
#include "libzel/client/ae/vantrel_ae_format.hpp"

#include "libzel/enum_names.hpp"
#include "libzel/client/settings_json.hpp"
#include "libzel/json/json_writer.hpp"

namespace libzel::detail {
namespace {

void SolutionToJson(const VantrelAEClientResultSolution &solution, json::MutObject object) {
    object.AddReal("time_stamp_ms", solution.time_stamp_ms.count()).AddReal("objective", solution.objective);
    json::MutArray values = object.AddArray("values");
    // Pushed as integers: a signed char is a small number here, not a text character.
    for (const signed char v : solution.values) values.PushInt(v);
    object.AddString("status", EnumMemberName(solution.status));
}

}  // namespace

std::string FormatRecord(const VantrelAEClientParameters &parameters, bool pretty) {
    json::MutableDocument document;
    VantrelAEClient::ParametersToJson(parameters, document.Root());
    return WriteRecordJson(document.raw(), pretty);
}

std::string FormatRecord(const VantrelAEClientResultSolution &solution, bool pretty) {
    json::MutableDocument document;
    SolutionToJson(solution, document.Root());
    return WriteRecordJson(document.raw(), pretty);
}

std::string FormatRecord(const VantrelAEClientResult &result, bool pretty) {
    json::MutableDocument document;
    json::MutObject root = document.Root();
    json::MutArray solutions = root.AddArray("solutions");
    for (const auto &solution : result.solutions) SolutionToJson(solution, solutions.PushObject());
    // The keys are those that Cast<VantrelAEClientResult> reads, so the two must change together
    // for written results to stay readable.
    root.AddReal("execution_time_ms", result.execution_time_ms.count())
        .AddReal("queue_time_ms", result.queue_time_ms.count())
        .AddString("submitted_at", result.submitted_at)
        .AddString("started_at", result.started_at)
        .AddInt("num_gpus", result.num_gpus)
        .AddUint("num_samplings", result.num_samplings)
        .AddUint("num_flips", result.num_flips);
    json::MutArray warnings = root.AddArray("warnings");
    for (const auto &warning : result.warnings) warnings.PushString(warning);
    root.AddString("version", result.version);
    return WriteRecordJson(document.raw(), pretty);
}

std::string FormatRecord(const VantrelAEClient &client, bool pretty) {
    json::MutableDocument document;
    json::MutObject root = document.Root();
    // The client's settings sit at the root with secrets masked; the parameters go one level down
    // under their own key, so names in the two sets cannot collide.
    SettingsToJson(client.settings(), root, SecretText::Masked);
    VantrelAEClient::ParametersToJson(client.parameters, root.AddObject("parameters"));
    return WriteRecordJson(document.raw(), pretty);
}

}  // namespace libzel::detail
