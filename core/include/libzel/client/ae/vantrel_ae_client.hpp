// The client of the maker's annealing-engine service: its settings, the
// request it builds from a binary polynomial with constraints, and the solve
// flow that sends it (synchronously, or as a job that it polls).
//
// Invariants:
// 1. Every setting is a value of a plain settings struct, described by a row
//    of its SettingsTable and reached through a ClientProperty bound to this
//    object; copies and moves build fresh holders and copy the values.
// 2. Each object has its own version cache, never shared with another
//    object, copies included; only a call's snapshot (Snapshot) shares the
//    cache of the client it was taken from.
// 3. A solve keeps nothing in the client: each one builds its own HTTP
//    connection from the settings current at that moment.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "libzel/client/ae/vantrel_ae_records.hpp"
#include "libzel/client/client_base.hpp"
#include "libzel/client/client_property.hpp"
#include "libzel/client/connection_settings.hpp"
#include "libzel/client/objective_format.hpp"
#include "libzel/client/service_jobs.hpp"
#include "libzel/client/settings_table.hpp"
#include "libzel/constraint/constraint_list.hpp"
#include "libzel/enum_names.hpp"
#include "libzel/json/json_writer.hpp"
#include "libzel/model/conversion_options.hpp"

namespace libzel {

class Poly;

enum class VantrelAEClientSolver : std::int32_t { Constraint = 0, Pubo = 1, Qubo = 2 };

template <>
struct EnumTable<VantrelAEClientSolver> {
    using enum VantrelAEClientSolver;
    static constexpr std::string_view type_name = "VantrelAEClientSolver";
    static constexpr std::array<std::pair<VantrelAEClientSolver, std::string_view>, 3> members{
        {{Constraint, "Constraint"}, {Pubo, "Pubo"}, {Qubo, "Qubo"}}};
};

namespace detail {

// num_gpus: unset, or a count from 0 up.
void CheckNumGpus(const std::optional<int> &value, std::string_view name);

}  // namespace detail

// The values of the parameters sent with every request.
struct VantrelAEClientParameterValues {
    OptionalMilliseconds time_limit_ms;
    std::optional<int> num_gpus;
    std::optional<bool> penalty_weight_calibration;
    std::optional<bool> duplicate_solutions;
};

template <>
struct SettingsTable<VantrelAEClientParameterValues> {
    using V = VantrelAEClientParameterValues;
    static constexpr std::tuple rows{
        detail::ConnectionRows<V>::Duration("time_limit_ms", &V::time_limit_ms),
        SettingRow<V, std::optional<int>>{"num_gpus", &V::num_gpus, &detail::CheckNumGpus},
        SettingRow<V, std::optional<bool>>{"penalty_weight_calibration", &V::penalty_weight_calibration},
        SettingRow<V, std::optional<bool>>{"duplicate_solutions", &V::duplicate_solutions},
    };
};

class VantrelAEClientParameters : public SettingsOwner<VantrelAEClientParameterValues> {
  public:
    VantrelAEClientParameters() = default;
    VantrelAEClientParameters(const VantrelAEClientParameters &other) : SettingsOwner(other) {}
    VantrelAEClientParameters &operator=(const VantrelAEClientParameters &other) {
        SettingsOwner::operator=(other);
        return *this;
    }

    ClientProperty<OptionalMilliseconds> time_limit_ms = Hold(&Values::time_limit_ms);
    ClientProperty<std::optional<int>> num_gpus = Hold(&Values::num_gpus);
    ClientProperty<std::optional<bool>> penalty_weight_calibration = Hold(&Values::penalty_weight_calibration);
    ClientProperty<std::optional<bool>> duplicate_solutions = Hold(&Values::duplicate_solutions);
};

inline constexpr std::string_view kVantrelAEDefaultUrl = "https://annealing-engine.brellwin.com";

// The engine client's settings; copies and moves are plain.
struct VantrelAEClientSettings : detail::ClientConnectionSettings {
    VantrelAEClientSettings() { url = kVantrelAEDefaultUrl; }

    bool compression = true;
    ObjectiveFormat objective_format = ObjectiveFormat::Auto;
    VantrelAEClientSolver solver = VantrelAEClientSolver::Constraint;
    OptionalMilliseconds async_threshold_ms;
};

template <>
struct SettingsTable<VantrelAEClientSettings> {
    using V = VantrelAEClientSettings;
    using Shared = detail::ConnectionRows<V>;
    static constexpr std::tuple rows{
        Shared::url,
        Shared::token,
        Shared::proxy,
        Shared::compression,
        SettingRow<V, ObjectiveFormat>{"objective_format", &V::objective_format},
        SettingRow<V, VantrelAEClientSolver>{"solver", &V::solver},
        Shared::write_request_data,
        Shared::write_response_data,
        Shared::Duration("async_threshold_ms", &V::async_threshold_ms),
    };
};

class VantrelAEClient : public VantrelClientBase, public SettingsOwner<VantrelAEClientSettings> {
  public:
    // The version last fetched, with the url and token it was fetched with;
    // guarded by one process-wide mutex that a fork() holds across.
    struct VersionCache {
        struct Entry {
            std::string url;
            std::string token;
            std::string version;
        };
        std::optional<Entry> entry;
    };

    static constexpr std::string_view kDefaultUrl = kVantrelAEDefaultUrl;

    VantrelAEClient();
    VantrelAEClient(const VantrelAEClient &other);
    VantrelAEClient(VantrelAEClient &&other);
    VantrelAEClient &operator=(const VantrelAEClient &) = delete;
    VantrelAEClient &operator=(VantrelAEClient &&) = delete;

    // The settings as they are now, for one call: a version that the call
    // fetches serves this client's later calls too.
    VantrelAEClient Snapshot() const;

    VantrelAEClientParameters parameters;

    ClientProperty<std::string> url = Hold(&Values::url);  // never empty
    ClientProperty<std::string> token = Hold(&Values::token);
    ClientProperty<std::optional<std::string>> proxy = Hold(&Values::proxy);
    ClientProperty<bool> compression = Hold(&Values::compression);
    ClientProperty<ObjectiveFormat> objective_format = Hold(&Values::objective_format);
    ClientProperty<VantrelAEClientSolver> solver = Hold(&Values::solver);
    ClientProperty<std::optional<std::filesystem::path>> write_request_data = Hold(&Values::write_request_data);
    ClientProperty<std::optional<std::filesystem::path>> write_response_data = Hold(&Values::write_response_data);
    // Validated like time_limit_ms.
    ClientProperty<OptionalMilliseconds> async_threshold_ms = Hold(&Values::async_threshold_ms);

    // --- Requests -------------------------------------------------------------
    // The request document. With checks on it refuses trivial models, degrees
    // above the solver's and polynomials of two allocators. May ask the
    // service for its version (only when the dense objective is chosen).
    static json::MutableDocument BuildRequest(const VantrelAEClient &client, VantrelAEClientSolver solver,
                                              ObjectiveFormat objective_format, const Poly &objective,
                                              const ConstraintList &constraints, bool skip_checks);
    // Builds the request and writes it to write_request_data (when set and
    // not empty); sends no solve request.
    void SolveDryRun(const Poly &objective, const ConstraintList &constraints, bool skip_checks) const;
    static void ParametersToJson(const VantrelAEClientParameters &parameters, json::MutObject object);

    // --- Solving --------------------------------------------------------------
    // Synchronous unless time_limit_ms and async_threshold_ms are both set and
    // the limit is above the threshold.
    VantrelAEClientResult Solve(const json::MutableDocument &request) const;

    // --- Service version ------------------------------------------------------
    // Asks the service on every call.
    std::string GetVersion() const;
    // Asks only when the cache holds no version for the current url and token.
    std::string GetCachedVersion() const;

    AcceptableDegrees GetAcceptableDegrees() const;

  private:
    VantrelAEClient(const VantrelAEClient &other, std::shared_ptr<VersionCache> version_cache);

    VantrelAEClientResult SolveSyncImpl(std::string &&request) const;
    VantrelAEClientResult SolveAsyncImpl(std::string &&request) const;
    // The path copies count as set only when holding a non-empty path.
    const std::filesystem::path *RequestCopyPath() const;
    const std::filesystem::path *ResponseCopyPath() const;

    std::shared_ptr<VersionCache> version_cache_ = std::make_shared<VersionCache>();
};

namespace detail {

// Adds "dense_objective": the n rows of the upper triangle ("matrix") and the
// constant. Every variable id of `objective` is below n.
void WriteDenseObjective(const Poly &objective, std::uint64_t n, json::MutObject root);

// The polling waits, in milliseconds. The first wait and each wait while the
// job waits to run: the budget, capped at 1000. While it runs: the estimated
// remaining time, at least clamp(budget / 100, 100, 1000); computed in
// doubles so that no budget overflows a 32-bit integer.
double FirstPollWait(double budget_ms) noexcept;
double RunningPollWait(double budget_ms, double remaining_ms) noexcept;

}  // namespace detail
}  // namespace libzel

template <>
struct fmt::formatter<libzel::VantrelAEClientSolver> : libzel::detail::EnumFormatter<libzel::VantrelAEClientSolver> {};
