/*
 * Turns the Hitachi client's settings, parameters and results into JSON text. Each FormatRecord
 * overload fills the root of a fresh document and passes it to Finish, which writes it out,
 * indented or not as `pretty` asks. Parameters go through HitachiClient::WriteParametersJson, the
 * same routine that fills the request body, so a change there shows in both. The two result
 * overloads share ResultToJson.
 */
#include "libzel/client/hitachi/hitachi_format.hpp"

#include "libzel/client/settings_json.hpp"
#include "libzel/json/json_writer.hpp"

namespace libzel::detail {
namespace {

std::string Finish(json::MutableDocument &document, bool pretty) { return WriteRecordJson(document.raw(), pretty); }

// Writes into the object it is given: the root for a result on its own, the nested "result" object
// for a whole answer.
void ResultToJson(const HitachiClientResultResult &result, json::MutObject object) {
    object.AddInt("execution_time", result.execution_time);
    json::MutArray energies = object.AddArray("energies");
    for (const double e : result.energies) energies.PushReal(e);
    json::MutArray outputs = object.AddArray("spins");
    for (const auto &list : result.spins) {
        json::MutArray spins = outputs.PushArray();
        // A spin becomes a three-element array, such as [3, 0, -1] for spin -1 at x 3, y 0.
        for (const auto &[x, y, s] : list) spins.PushArray().PushUint(x).PushUint(y).PushInt(s);
    }
    // Optional values that are not set leave their key out instead of writing null.
    if (result.averaged_energy) object.AddReal("averaged_energy", *result.averaged_energy);
    if (result.averaged_spins) {
        json::MutArray averaged = object.AddArray("averaged_spins");
        for (const auto &[x, y, v] : *result.averaged_spins)
            averaged.PushArray().PushUint(x).PushUint(y).PushReal(static_cast<double>(v));
    }
}

}  // namespace

std::string FormatRecord(const HitachiClientParametersOutputs &outputs, bool pretty) {
    json::MutableDocument document;
    SettingsToJson(outputs.settings(), document.Root(), SecretText::Masked);
    return Finish(document, pretty);
}

std::string FormatRecord(const HitachiClientParametersTemperature &temperature, bool pretty) {
    json::MutableDocument document;
    SettingsToJson(temperature.settings(), document.Root(), SecretText::Masked);
    return Finish(document, pretty);
}

// Gives the request body as it stands before BuildModel adds the "model" array.
std::string FormatRecord(const HitachiClientParameters &parameters, bool pretty) {
    json::MutableDocument document;
    HitachiClient::WriteParametersJson(parameters, document.Root());
    return Finish(document, pretty);
}

std::string FormatRecord(const HitachiClientResultResult &result, bool pretty) {
    json::MutableDocument document;
    ResultToJson(result, document.Root());
    return Finish(document, pretty);
}

// Covers the fields read from the service's answer; response_time and machine_type, which Solve
// fills in itself, are not written.
std::string FormatRecord(const HitachiClientResult &result, bool pretty) {
    json::MutableDocument document;
    json::MutObject root = document.Root();
    root.AddInt("status", result.status);
    if (result.message) root.AddString("message", *result.message);
    root.AddString("job_id", result.job_id);
    ResultToJson(result.result, root.AddObject("result"));
    return Finish(document, pretty);
}

std::string FormatRecord(const HitachiClient &client, bool pretty) {
    json::MutableDocument document;
    json::MutObject root = document.Root();
    SettingsToJson(client.settings(), root, SecretText::Masked);
    // WriteParametersJson adds a "parameters" object of its own, so that key appears at two levels
    // here.
    HitachiClient::WriteParametersJson(client.parameters, root.AddObject("parameters"));
    return Finish(document, pretty);
}

}  // namespace libzel::detail
