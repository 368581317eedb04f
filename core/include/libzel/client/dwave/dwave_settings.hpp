// The settings that the three D-Wave clients share (the QPU sampler and the
// two Leap hybrid samplers), described once by a settings table.
//
// Invariants:
// 1. `sampler_generation` counts the writes that make a built sampler stale
//    (url, token, solver, proxy, compression, digest key): a client keeps its
//    sampler with the generation it was built for and never uses it once the
//    counts differ.
// 2. `solver_id` is the solver that D-Wave chose while no solver was set; a
//    write of url, token or digest key empties it (another account may get
//    another solver) and counts in `solver_id_generation`, a write of solver
//    keeps it. A solver looked up for one count is kept only while the count
//    is the same.
// 3. The digest key is never printed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "libzel/client/dwave/dwave_routing.hpp"
#include "libzel/client/settings_table.hpp"
#include "libzel/json/json_writer.hpp"

namespace libzel {

struct DWaveClientSettings {
    std::string url{kDWaveDefaultUrl};
    std::string token;
    std::string solver;
    std::optional<std::string> proxy;
    std::optional<bool> compress_qpu_problem_data;
    std::optional<std::filesystem::path> write_request_data;
    std::optional<std::filesystem::path> write_response_data;
    std::string token_digest_key{kDWaveTokenDigestKey};

    // Caches, not settings: see the invariants. Mutable because reading the
    // solver fills `solver_id`.
    mutable std::string solver_id;
    std::uint64_t sampler_generation = 0;
    std::uint64_t solver_id_generation = 0;
};

namespace detail::dwave {

// std::invalid_argument "url is empty".
void CheckUrl(const std::string &value, std::string_view name);
void DropSampler(DWaveClientSettings &settings);
void DropSamplerAndSolverId(DWaveClientSettings &settings);

}  // namespace detail::dwave

// Row order is the order of the Python properties and of printing.
template <>
struct SettingsTable<DWaveClientSettings> {
    using V = DWaveClientSettings;
    using Path = std::optional<std::filesystem::path>;
    static constexpr std::tuple rows{
        SettingRow<V, std::string>{"url", &V::url, &detail::dwave::CheckUrl, SettingSecret::UrlPassword,
                                   &detail::dwave::DropSamplerAndSolverId},
        SettingRow<V, std::string>{"token", &V::token, &detail::CheckDWaveToken, SettingSecret::Whole,
                                   &detail::dwave::DropSamplerAndSolverId},
        SettingRow<V, std::string>{"solver", &V::solver, nullptr, SettingSecret::None, &detail::dwave::DropSampler},
        SettingRow<V, std::optional<std::string>>{"proxy", &V::proxy, nullptr, SettingSecret::UrlPassword,
                                                  &detail::dwave::DropSampler},
        SettingRow<V, std::optional<bool>>{"compress_qpu_problem_data", &V::compress_qpu_problem_data, nullptr,
                                           SettingSecret::None, &detail::dwave::DropSampler},
        SettingRow<V, Path>{"write_request_data", &V::write_request_data},
        SettingRow<V, Path>{"write_response_data", &V::write_response_data},
        SettingRow<V, std::string>{"token_digest_key", &V::token_digest_key, &detail::CheckTokenDigestKey,
                                   SettingSecret::Whole, &detail::dwave::DropSamplerAndSolverId},
    };
};

// The routed pair for these settings.
DWaveRoute RouteDWaveEndpoint(const DWaveClientSettings &settings);

// The set solver, else the one D-Wave chose (possibly empty); looks nothing up.
const std::string &KnownSolver(const DWaveClientSettings &settings);

// The members of a printed D-Wave client before "parameters": url, token
// (masked), the known solver, then proxy (password masked), compression and
// the copy paths when set.
void DWaveSettingsToJson(const DWaveClientSettings &settings, json::MutObject object);

}  // namespace libzel
