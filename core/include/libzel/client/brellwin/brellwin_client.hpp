// The client of the maker's legacy annealing service (version 0 of its
// interface, deprecated): its settings, the request it builds from a binary
// quadratic objective with constraints, and the solve flow that sends it
// (synchronously, or as a job that it polls).
//
// Invariants:
// 1. Every setting is a value of a plain settings struct, described by a row
//    of its SettingsTable and reached through a ClientProperty bound to this
//    object; copies and moves build fresh holders and copy the values.
// 2. A solve keeps nothing in the client: each one builds its own HTTP
//    connection from the settings current at that moment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "libzel/client/brellwin/brellwin_records.hpp"
#include "libzel/client/client_base.hpp"
#include "libzel/client/client_property.hpp"
#include "libzel/client/connection_settings.hpp"
#include "libzel/client/objective_format.hpp"
#include "libzel/client/settings_table.hpp"
#include "libzel/constraint/constraint_list.hpp"
#include "libzel/constraint/range.hpp"
#include "libzel/json/json_writer.hpp"
#include "libzel/model/conversion_options.hpp"

namespace libzel {

class HttpClient;
class Poly;

namespace detail {

// num_gpus and timeout of the legacy parameters: unset, or from 0 up.
void CheckBrellwinCount(const std::optional<int> &value, std::string_view name);

}  // namespace detail

// What the service returns; unset options are left to the service.
struct BrellwinClientOutputValues {
    std::optional<bool> spins;
    std::optional<bool> energies;
    std::optional<bool> sort;
    std::optional<bool> duplicate;
    std::optional<bool> feasibilities;
    std::optional<int> num_outputs;
};

template <>
struct SettingsTable<BrellwinClientOutputValues> {
    using V = BrellwinClientOutputValues;
    static constexpr std::tuple rows{
        SettingRow<V, std::optional<bool>>{"spins", &V::spins},
        SettingRow<V, std::optional<bool>>{"energies", &V::energies},
        SettingRow<V, std::optional<bool>>{"sort", &V::sort},
        SettingRow<V, std::optional<bool>>{"duplicate", &V::duplicate},
        SettingRow<V, std::optional<bool>>{"feasibilities", &V::feasibilities},
        SettingRow<V, std::optional<int>>{"num_outputs", &V::num_outputs},
    };
};

class BrellwinClientParametersOutputs : public SettingsOwner<BrellwinClientOutputValues> {
  public:
    BrellwinClientParametersOutputs() = default;
    BrellwinClientParametersOutputs(const BrellwinClientParametersOutputs &other) : SettingsOwner(other) {}
    BrellwinClientParametersOutputs &operator=(const BrellwinClientParametersOutputs &other) {
        SettingsOwner::operator=(other);
        return *this;
    }

    ClientProperty<std::optional<bool>> spins = Hold(&Values::spins);
    ClientProperty<std::optional<bool>> energies = Hold(&Values::energies);
    ClientProperty<std::optional<bool>> sort = Hold(&Values::sort);
    ClientProperty<std::optional<bool>> duplicate = Hold(&Values::duplicate);
    ClientProperty<std::optional<bool>> feasibilities = Hold(&Values::feasibilities);
    ClientProperty<std::optional<int>> num_outputs = Hold(&Values::num_outputs);
};

struct BrellwinClientParameterValues {
    OptionalWholeMilliseconds timeout;
    std::optional<int> num_gpus;
    std::optional<bool> penalty_calibration;
};

template <>
struct SettingsTable<BrellwinClientParameterValues> {
    using V = BrellwinClientParameterValues;
    static constexpr std::tuple rows{
        detail::ConnectionRows<V>::WholeDuration("timeout", &V::timeout),
        SettingRow<V, std::optional<int>>{"num_gpus", &V::num_gpus, &detail::CheckBrellwinCount},
        SettingRow<V, std::optional<bool>>{"penalty_calibration", &V::penalty_calibration},
    };
};

class BrellwinClientParameters : public SettingsOwner<BrellwinClientParameterValues> {
  public:
    BrellwinClientParameters() = default;
    BrellwinClientParameters(const BrellwinClientParameters &other) : SettingsOwner(other), outputs(other.outputs) {}
    BrellwinClientParameters &operator=(const BrellwinClientParameters &other) {
        SettingsOwner::operator=(other);
        outputs = other.outputs;
        return *this;
    }

    BrellwinClientParametersOutputs outputs;
    ClientProperty<OptionalWholeMilliseconds> timeout = Hold(&Values::timeout);
    ClientProperty<std::optional<int>> num_gpus = Hold(&Values::num_gpus);
    ClientProperty<std::optional<bool>> penalty_calibration = Hold(&Values::penalty_calibration);
};

inline constexpr std::string_view kBrellwinDefaultUrl = "https://annealing-engine-v0.brellwin.com";

struct BrellwinClientSettings : detail::ClientConnectionSettings {
    BrellwinClientSettings() { url = kBrellwinDefaultUrl; }

    bool compression = true;
    ObjectiveFormat objective_format = ObjectiveFormat::Auto;
    OptionalWholeMilliseconds async_threshold;
};

template <>
struct SettingsTable<BrellwinClientSettings> {
    using V = BrellwinClientSettings;
    using Shared = detail::ConnectionRows<V>;
    static constexpr std::tuple rows{
        Shared::url,
        Shared::token,
        Shared::proxy,
        Shared::compression,
        SettingRow<V, ObjectiveFormat>{"objective_format", &V::objective_format},
        Shared::write_request_data,
        Shared::write_response_data,
        Shared::WholeDuration("async_threshold", &V::async_threshold),
    };
};

class BrellwinClient : public VantrelClientBase, public SettingsOwner<BrellwinClientSettings> {
  public:
    static constexpr std::string_view kDefaultUrl = kBrellwinDefaultUrl;

    BrellwinClient() = default;
    BrellwinClient(const BrellwinClient &other)
        : VantrelClientBase(), SettingsOwner(other), parameters(other.parameters) {}
    BrellwinClient(BrellwinClient &&other)
        : VantrelClientBase(), SettingsOwner(std::move(other)), parameters(other.parameters) {}
    BrellwinClient &operator=(const BrellwinClient &) = delete;
    BrellwinClient &operator=(BrellwinClient &&) = delete;

    BrellwinClientParameters parameters;

    ClientProperty<std::string> url = Hold(&Values::url);  // never empty
    ClientProperty<std::string> token = Hold(&Values::token);
    ClientProperty<std::optional<std::string>> proxy = Hold(&Values::proxy);
    ClientProperty<bool> compression = Hold(&Values::compression);
    ClientProperty<ObjectiveFormat> objective_format = Hold(&Values::objective_format);
    ClientProperty<std::optional<std::filesystem::path>> write_request_data = Hold(&Values::write_request_data);
    ClientProperty<std::optional<std::filesystem::path>> write_response_data = Hold(&Values::write_response_data);
    ClientProperty<OptionalWholeMilliseconds> async_threshold = Hold(&Values::async_threshold);

    // --- Requests -------------------------------------------------------------
    // The request document. Unless `converted`, refuses trivial models,
    // degrees above binary quadratic and polynomials of two allocators.
    json::MutableDocument BuildRequest(const Poly &objective, const ConstraintList &constraints,
                                       bool converted) const;
    // Builds the request and writes it to write_request_data (when set and
    // not empty); sends nothing.
    void SolveDryRun(const Poly &objective, const ConstraintList &constraints, bool converted) const;

    static json::MutableDocument ParametersToJson(const BrellwinClientParameters &parameters);
    // "outputs", then the parameters that are set.
    static void WriteParameters(json::MutObject object, const BrellwinClientParameters &parameters);
    static void WriteOutputs(json::MutObject object, const BrellwinClientParametersOutputs &outputs);
    // "matrix" and "constant" (the dense upper triangle of at least
    // `min_size` rows), or "polynomial" (the term list).
    static void WriteObjective(const Poly &objective, json::MutObject root, std::uint64_t min_size,
                               ObjectiveFormat format);
    // Adds "constraints"; returns the largest variable id met and the sum of
    // the weighted penalties of the constraints that cannot be sent.
    static std::pair<std::uint32_t, Poly> WriteConstraints(const ConstraintList &constraints, json::MutObject root,
                                                           const detail::DegreeArray &acceptable, bool converted);

    // --- Solving --------------------------------------------------------------
    // Asynchronous when timeout and async_threshold are set, timeout is the
    // larger and the service is of version 0.9 or later.
    BrellwinClientResult Solve(const json::MutableDocument &request) const;

    // --- Service --------------------------------------------------------------
    // Asks the service on every call.
    std::string GetVersion() const;
    AcceptableDegrees GetAcceptableDegrees() const;

  private:
    BrellwinClientResult SolveSyncImpl(HttpClient &http, std::string &&request) const;
    BrellwinClientResult SolveAsyncImpl(HttpClient &http, std::string &&request) const;
};

namespace detail {

// The term list of `poly` under `key`: per term its variable ids ascending
// (unsigned), then its coefficient (real); the constant is the coefficient
// alone. Terms in the polynomial's own order.
void WritePolyTerms(const Poly &poly, json::MutObject object, std::string_view key);

// The "version" string of a "/health" answer. An answer that is not JSON
// throws std::runtime_error "Failed to parse JSON response: {}" with the
// answer; an object without "version" std::out_of_range "JSON object key not
// found: version"; any other JSON without a version text
// std::bad_optional_access.
std::string ReadHealthVersion(std::string_view answer);

// Whether a service of `version` ("0.N." with N >= 9) takes asynchronous jobs.
bool TakesAsyncJobs(std::string_view version) noexcept;

// The pause while a job runs: the remaining time, at least the step of the
// budget (100 ms below 10 s, budget / 100, at most 1000 ms).
std::int64_t RunningJobPause(std::int64_t remaining_ms, std::int64_t budget_ms) noexcept;

}  // namespace detail
}  // namespace libzel
