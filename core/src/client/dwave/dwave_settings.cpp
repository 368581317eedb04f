/*
 * Applies small rules to the DWave settings: it refuses an empty url, advances generation
 * counters, picks the solver name and writes the settings as JSON with url and token masked.
 */
#include "libzel/client/dwave/dwave_settings.hpp"

#include <stdexcept>

#include "libzel/client/settings_json.hpp"

namespace libzel {
namespace detail::dwave {

void CheckUrl(const std::string &value, std::string_view) {
    if (value.empty()) throw std::invalid_argument("url is empty");
}

void DropSampler(DWaveClientSettings &settings) { ++settings.sampler_generation; }

// Clearing solver_id makes KnownSolver return an empty text when no solver is named.
void DropSamplerAndSolverId(DWaveClientSettings &settings) {
    ++settings.sampler_generation;
    ++settings.solver_id_generation;
    settings.solver_id.clear();
}

}  // namespace detail::dwave

DWaveRoute RouteDWaveEndpoint(const DWaveClientSettings &settings) {
    return RouteDWaveEndpoint(settings.token, settings.url, settings.token_digest_key);
}

// Returns a reference into the settings, which must outlive it.
const std::string &KnownSolver(const DWaveClientSettings &settings) {
    return settings.solver.empty() ? settings.solver_id : settings.solver;
}

void DWaveSettingsToJson(const DWaveClientSettings &settings, json::MutObject object) {
    SettingToJson(settings, object, "url", SecretText::Masked);
    SettingToJson(settings, object, "token", SecretText::Masked);
    object.AddString("solver", KnownSolver(settings));
    // The three rows written above are filtered out so they appear once; token_digest_key is left
    // out altogether.
    SettingsToJson(settings, object, SecretText::Masked, [](const auto &row) {
        return row.name != "url" && row.name != "token" && row.name != "solver" && row.name != "token_digest_key";
    });
}

}  // namespace libzel
