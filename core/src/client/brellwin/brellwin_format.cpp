/*
 * Turns the client's records into JSON text for printing. Each FormatRecord overload fills a fresh
 * document and hands it to WriteRecordJson, which gets the pretty flag unchanged. The result
 * overload nests the two execution records through the same helpers that print them on their own,
 * so a member added to a helper shows up in both places. Outputs, parameters and the client go
 * through BrellwinClient's own writers instead, which keeps their printed names equal to those of
 * a request.
 */
#include "libzel/client/brellwin/brellwin_format.hpp"

#include "libzel/client/settings_json.hpp"
#include "libzel/json/json_writer.hpp"

namespace libzel::detail {
namespace {

// Fills an object the caller already created, so the same code serves as a document root and as
// the nested "execution_time" of a result.
void ExecutionTimeToJson(const BrellwinClientResultExecutionTime &time, json::MutObject object) {
    object.AddReal("annealing_time", time.annealing_time.count())
        .AddReal("queue_time", time.queue_time.count())
        .AddReal("cpu_time", time.cpu_time.count());
    json::MutArray stamps = object.AddArray("time_stamps");
    for (const Milliseconds stamp : time.time_stamps) stamps.PushReal(stamp.count());
}

void ExecutionParametersToJson(const BrellwinClientResultExecutionParameters &parameters, json::MutObject object) {
    // The timeout goes out as an integer count, matching the whole number it is read from, while
    // the execution times above are reals.
    object.AddInt("num_gpus", parameters.num_gpus)
        .AddInt("timeout", parameters.timeout.count())
        .AddInt("num_iterations", parameters.num_iterations)
        .AddBool("penalty_calibration", parameters.penalty_calibration);
    json::MutArray multipliers = object.AddArray("penalty_multipliers");
    for (const double m : parameters.penalty_multipliers) multipliers.PushReal(m);
    object.AddString("version", parameters.version);
}

}  // namespace

std::string FormatRecord(const BrellwinClientParametersOutputs &outputs, bool pretty) {
    json::MutableDocument document;
    BrellwinClient::WriteOutputs(document.Root(), outputs);
    return WriteRecordJson(document.raw(), pretty);
}

std::string FormatRecord(const BrellwinClientParameters &parameters, bool pretty) {
    json::MutableDocument document = BrellwinClient::ParametersToJson(parameters);
    return WriteRecordJson(document.raw(), pretty);
}

std::string FormatRecord(const BrellwinClientResultExecutionTime &time, bool pretty) {
    json::MutableDocument document;
    ExecutionTimeToJson(time, document.Root());
    return WriteRecordJson(document.raw(), pretty);
}

std::string FormatRecord(const BrellwinClientResultExecutionParameters &parameters, bool pretty) {
    json::MutableDocument document;
    ExecutionParametersToJson(parameters, document.Root());
    return WriteRecordJson(document.raw(), pretty);
}

std::string FormatRecord(const BrellwinClientResult &result, bool pretty) {
    json::MutableDocument document;
    json::MutObject root = document.Root();
    ExecutionTimeToJson(result.execution_time, root.AddObject("execution_time"));
    json::MutArray energies = root.AddArray("energies");
    for (const double e : result.energies) energies.PushReal(e);
    json::MutArray spins = root.AddArray("spins");
    for (const auto &answer : result.spins) {
        // One inner array per answer; the spins are pushed as integers so that a signed char
        // prints as a number and not as a character.
        json::MutArray row = spins.PushArray();
        for (const signed char s : answer) row.PushInt(s);
    }
    json::MutArray feasibilities = root.AddArray("feasibilities");
    for (const bool f : result.feasibilities) feasibilities.PushBool(f);
    ExecutionParametersToJson(result.execution_parameters, root.AddObject("execution_parameters"));
    root.AddString("message", result.message);
    return WriteRecordJson(document.raw(), pretty);
}

std::string FormatRecord(const BrellwinClient &client, bool pretty) {
    json::MutableDocument document;
    json::MutObject root = document.Root();
    // Settings sit at the root with their secrets masked, since this text is meant for display;
    // the parameters get an object of their own, so their names cannot clash with a setting's.
    SettingsToJson(client.settings(), root, SecretText::Masked);
    BrellwinClient::WriteParameters(root.AddObject("parameters"), client.parameters);
    return WriteRecordJson(document.raw(), pretty);
}

}  // namespace libzel::detail
