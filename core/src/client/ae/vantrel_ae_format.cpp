#include "libzel/client/ae/vantrel_ae_format.hpp"

#include "libzel/enum_names.hpp"
#include "libzel/json/json_writer.hpp"

namespace libzel::detail {
namespace {

void SolutionToJson(const VantrelAEClientResultSolution &solution, json::MutObject object) {
    object.AddReal("time_stamp_ms", solution.time_stamp_ms.count()).AddReal("objective", solution.objective);
    json::MutArray values = object.AddArray("values");
    for (const signed char v : solution.values) values.PushInt(v);
    object.AddString("status", EnumMemberName(solution.status));
}

std::string Finish(json::MutableDocument &document, bool pretty) { return WriteRecordJson(document.raw(), pretty); }

}  // namespace

std::string FormatRecord(const VantrelAEClientParameters &parameters, bool pretty) {
    json::MutableDocument document;
    VantrelAEClient::ParametersToJson(parameters, document.Root());
    return Finish(document, pretty);
}

std::string FormatRecord(const VantrelAEClientResultSolution &solution, bool pretty) {
    json::MutableDocument document;
    SolutionToJson(solution, document.Root());
    return Finish(document, pretty);
}

std::string FormatRecord(const VantrelAEClientResult &result, bool pretty) {
    json::MutableDocument document;
    json::MutObject root = document.Root();
    json::MutArray solutions = root.AddArray("solutions");
    for (const auto &solution : result.solutions) SolutionToJson(solution, solutions.PushObject());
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
    return Finish(document, pretty);
}

std::string FormatRecord(const VantrelAEClient &client, bool pretty) {
    json::MutableDocument document;
    json::MutObject root = document.Root();
    // The masking replaces the token and a password in the URLs.
    root.AddString("url", client.url.Get()).AddString("token", client.token.Get());
    if (const auto &proxy = client.proxy.Get()) root.AddString("proxy", *proxy);
    root.AddBool("compression", client.compression.Get())
        .AddString("objective_format", EnumMemberName(client.objective_format.Get()))
        .AddString("solver", EnumMemberName(client.solver.Get()));
    if (const auto &path = client.write_request_data.Get()) root.AddString("write_request_data", path->string());
    if (const auto &path = client.write_response_data.Get()) root.AddString("write_response_data", path->string());
    if (const auto &threshold = client.async_threshold_ms.Get()) root.AddReal("async_threshold_ms", threshold->count());
    VantrelAEClient::ParametersToJson(client.parameters, root.AddObject("parameters"));
    return Finish(document, pretty);
}

}  // namespace libzel::detail
