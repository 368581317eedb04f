// The client of the Hitachi annealing-cloud service, a CMOS annealing machine
// whose spins sit on a King's graph: its settings, its parameters (machine
// type, executions, output flags, temperature schedule), the King's graph of
// each machine type, the JSON request and the exchange that sends it.
//
// Invariants:
// 1. Every setting is a value of a plain struct described by a row of its
//    SettingsTable and reached through a ClientProperty bound to the object
//    that holds it; copies and moves build fresh holders and copy the values.
// 2. The client keeps no state beyond its settings: each request is built
//    and sent from the values current at that moment.
// 3. The King's graph of a side is built once per process and kept in the
//    graph store; types 3 and 4 share the graph of side 512.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "libzel/client/client_base.hpp"
#include "libzel/client/client_property.hpp"
#include "libzel/client/connection_settings.hpp"
#include "libzel/client/settings_table.hpp"
#include "libzel/graph/physical_graph.hpp"
#include "libzel/json/json_reader.hpp"
#include "libzel/json/json_writer.hpp"
#include "libzel/model/conversion_options.hpp"

namespace libzel {

class Poly;

// One machine type: the side of its square King's graph and the inclusive
// coefficient bounds; types 3 and 5 take integer coefficients only.
struct HitachiMachine {
    std::int32_t type;
    std::uint32_t side;
    double lowest;
    double highest;
    bool integer_coefficients;
};

namespace detail {

// The row of a machine type; std::invalid_argument "type {} is not
// supported." for any type but 3, 4 and 5.
const HitachiMachine &HitachiMachineOf(std::int32_t type);

// The setter check of `type`: 3, 4 or 5.
void CheckHitachiType(const std::int32_t &value, std::string_view name);

// The King's grid of side s: nodes x + s*y, each edge once, from the node
// that reaches the other by (0,-1), (1,-1), (1,0) or (1,1).
PhysicalGraphStorage MakeKingsGraph(std::uint32_t side);

// The coefficient sent for `c` on the machine: integer types take c rounded
// (a value within 1e-10 of an integer silently, any other away from zero
// with a warning); std::invalid_argument when the value leaves the type's bounds.
double HitachiCoefficient(const HitachiMachine &machine, double c);

}  // namespace detail

struct HitachiClientOutputValues {
    std::optional<bool> energies;
    std::optional<bool> spins;
    std::optional<bool> execution_time;
    std::optional<std::int32_t> num_outputs;
    std::optional<bool> averaged_spins;
    std::optional<bool> averaged_energy;
};

// Row order is the order of the request's "outputs" object.
template <>
struct SettingsTable<HitachiClientOutputValues> {
    using V = HitachiClientOutputValues;
    static constexpr std::tuple rows{
        SettingRow<V, std::optional<bool>>{"energies", &V::energies},
        SettingRow<V, std::optional<bool>>{"spins", &V::spins},
        SettingRow<V, std::optional<bool>>{"execution_time", &V::execution_time},
        SettingRow<V, std::optional<std::int32_t>>{"num_outputs", &V::num_outputs},
        SettingRow<V, std::optional<bool>>{"averaged_spins", &V::averaged_spins},
        SettingRow<V, std::optional<bool>>{"averaged_energy", &V::averaged_energy},
    };
};

struct HitachiClientTemperatureValues {
    std::optional<std::int32_t> temperature_num_steps;
    std::optional<std::int32_t> temperature_step_length;
    std::optional<double> temperature_initial;
    std::optional<double> temperature_target;
};

// Row order is the order of the request's "parameters" object.
template <>
struct SettingsTable<HitachiClientTemperatureValues> {
    using V = HitachiClientTemperatureValues;
    static constexpr std::tuple rows{
        SettingRow<V, std::optional<std::int32_t>>{"temperature_num_steps", &V::temperature_num_steps},
        SettingRow<V, std::optional<std::int32_t>>{"temperature_step_length", &V::temperature_step_length},
        SettingRow<V, std::optional<double>>{"temperature_initial", &V::temperature_initial},
        SettingRow<V, std::optional<double>>{"temperature_target", &V::temperature_target},
    };
};

struct HitachiClientParameterValues {
    std::int32_t type = 4;
    std::optional<std::int32_t> num_executions;
};

template <>
struct SettingsTable<HitachiClientParameterValues> {
    using V = HitachiClientParameterValues;
    static constexpr std::tuple rows{
        SettingRow<V, std::int32_t>{"type", &V::type, &detail::CheckHitachiType},
        SettingRow<V, std::optional<std::int32_t>>{"num_executions", &V::num_executions},
    };
};

class HitachiClientParametersOutputs : public SettingsOwner<HitachiClientOutputValues> {
  public:
    HitachiClientParametersOutputs() = default;
    HitachiClientParametersOutputs(const HitachiClientParametersOutputs &other) : SettingsOwner(other) {}
    HitachiClientParametersOutputs &operator=(const HitachiClientParametersOutputs &other) {
        SettingsOwner::operator=(other);
        return *this;
    }

    ClientProperty<std::optional<bool>> energies = Hold(&Values::energies);
    ClientProperty<std::optional<bool>> spins = Hold(&Values::spins);
    ClientProperty<std::optional<bool>> execution_time = Hold(&Values::execution_time);
    ClientProperty<std::optional<std::int32_t>> num_outputs = Hold(&Values::num_outputs);
    ClientProperty<std::optional<bool>> averaged_spins = Hold(&Values::averaged_spins);
    ClientProperty<std::optional<bool>> averaged_energy = Hold(&Values::averaged_energy);
};

class HitachiClientParametersTemperature : public SettingsOwner<HitachiClientTemperatureValues> {
  public:
    HitachiClientParametersTemperature() = default;
    HitachiClientParametersTemperature(const HitachiClientParametersTemperature &other) : SettingsOwner(other) {}
    HitachiClientParametersTemperature &operator=(const HitachiClientParametersTemperature &other) {
        SettingsOwner::operator=(other);
        return *this;
    }

    ClientProperty<std::optional<std::int32_t>> temperature_num_steps = Hold(&Values::temperature_num_steps);
    ClientProperty<std::optional<std::int32_t>> temperature_step_length = Hold(&Values::temperature_step_length);
    ClientProperty<std::optional<double>> temperature_initial = Hold(&Values::temperature_initial);
    ClientProperty<std::optional<double>> temperature_target = Hold(&Values::temperature_target);
};

class HitachiClientParameters : public SettingsOwner<HitachiClientParameterValues> {
  public:
    HitachiClientParameters() = default;
    HitachiClientParameters(const HitachiClientParameters &other)
        : SettingsOwner(other), outputs(other.outputs), parameters(other.parameters) {}
    HitachiClientParameters &operator=(const HitachiClientParameters &other) {
        SettingsOwner::operator=(other);
        outputs = other.outputs;
        parameters = other.parameters;
        return *this;
    }

    HitachiClientParametersOutputs outputs;
    // The temperature schedule, sent under "parameters".
    HitachiClientParametersTemperature parameters;
    ClientProperty<std::int32_t> type = Hold(&Values::type);
    ClientProperty<std::optional<std::int32_t>> num_executions = Hold(&Values::num_executions);
};

using HitachiSpin = std::tuple<std::uint32_t, std::uint32_t, std::int8_t>;
using HitachiAveragedSpin = std::tuple<std::uint32_t, std::uint32_t, float>;

struct HitachiClientResultResult {
    std::int64_t execution_time = 0;  // nanoseconds
    std::vector<double> energies;
    // One list of (x, y, spin) per output of the machine.
    std::vector<std::vector<HitachiSpin>> spins;
    std::optional<double> averaged_energy;
    std::optional<std::vector<HitachiAveragedSpin>> averaged_spins;
};

struct HitachiClientResult {
    std::int32_t status = 0;
    std::optional<std::string> message;
    std::string job_id;
    HitachiClientResultResult result;
    // Filled by the exchange, not read from the answer.
    Milliseconds response_time{0.0};
    std::int32_t machine_type = 4;
};

inline constexpr std::string_view kHitachiDefaultUrl = "https://annealing-cloud.com/api/v2";

struct HitachiClientSettings : detail::ClientConnectionSettings {
    HitachiClientSettings() { url = kHitachiDefaultUrl; }
};

// Row order is the printing order.
template <>
struct SettingsTable<HitachiClientSettings> {
    using V = HitachiClientSettings;
    using Shared = detail::ConnectionRows<V>;
    static constexpr std::tuple rows{
        Shared::token, Shared::url, Shared::proxy, Shared::write_request_data, Shared::write_response_data,
    };
};

class HitachiClient : public VantrelClientBase, public SettingsOwner<HitachiClientSettings> {
  public:
    static constexpr std::string_view kVersion = "v2";

    HitachiClient() = default;
    HitachiClient(const HitachiClient &other) : VantrelClientBase(), SettingsOwner(other), parameters(other.parameters) {}
    HitachiClient(HitachiClient &&other)
        : VantrelClientBase(), SettingsOwner(std::move(other)), parameters(other.parameters) {}
    HitachiClient &operator=(const HitachiClient &) = delete;
    HitachiClient &operator=(HitachiClient &&) = delete;

    HitachiClientParameters parameters;

    ClientProperty<std::string> token = Hold(&Values::token);
    ClientProperty<std::string> url = Hold(&Values::url);  // never empty
    ClientProperty<std::optional<std::string>> proxy = Hold(&Values::proxy);
    ClientProperty<std::optional<std::filesystem::path>> write_request_data = Hold(&Values::write_request_data);
    ClientProperty<std::optional<std::filesystem::path>> write_response_data = Hold(&Values::write_response_data);

    // --- Graph ----------------------------------------------------------------
    // The King's graph of the current machine type, from the graph store.
    PhysicalGraphView GetGraph() const;

    // --- Requests -------------------------------------------------------------
    // "outputs", "parameters", "type" and, when set, "num_executions".
    static void WriteParametersJson(const HitachiClientParameters &parameters, json::MutObject object);
    json::MutableDocument ParametersToJson() const;
    // Appends the array `key` of the polynomial's linear and quadratic terms
    // as [x1, y1, x2, y2, c] on the machine of `type`; node ids are variable ids.
    static void BuildModel(const Poly &poly, json::MutObject body, std::string_view key, std::int32_t type);
    // With checks, refuses a polynomial without variables and one that is
    // not an Ising quadratic.
    json::MutableDocument BuildRequest(const Poly &poly, bool skip_checks) const;
    // Builds the request and writes its copy; sends nothing.
    void SolveDryRun(const Poly &poly, bool skip_checks) const;

    // --- Solving --------------------------------------------------------------
    HitachiClientResult Solve(const json::MutableDocument &request) const;

    AcceptableDegrees GetAcceptableDegrees() const;
};

namespace json {

template <>
HitachiClientResultResult Cast<HitachiClientResultResult>(Value value);
template <>
HitachiClientResult Cast<HitachiClientResult>(Value value);

}  // namespace json
}  // namespace libzel
