// The client of the maker's annealing-engine service: its settings, the
// request it builds from a binary polynomial with constraints, and the solve
// flow that sends it (synchronously, or as a job that it polls).
//
// Invariants:
// 1. Every setting is a stored value behind a ClientProperty bound to this
//    object; copies and moves build fresh holders and copy the values.
// 2. Each object has its own version cache, never shared with another
//    object, copies included.
// 3. A solve keeps nothing in the client: each one builds its own HTTP
//    connection from the settings current at that moment.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "libzel/client/ae/vantrel_ae_records.hpp"
#include "libzel/client/client_base.hpp"
#include "libzel/client/client_property.hpp"
#include "libzel/client/objective_format.hpp"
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

using OptionalMilliseconds = std::optional<Milliseconds>;

class VantrelAEClientParameters {
  public:
    VantrelAEClientParameters();
    VantrelAEClientParameters(const VantrelAEClientParameters &other);
    VantrelAEClientParameters &operator=(const VantrelAEClientParameters &other);

    // Validated: refuse negative, NaN and infinite values.
    ClientProperty<OptionalMilliseconds> time_limit_ms{&time_limit_ms_,
                                                       [this](OptionalMilliseconds v) { SetTimeLimit(v); }};
    ClientProperty<std::optional<int>> num_gpus{&num_gpus_, [this](std::optional<int> v) { SetNumGpus(v); }};
    ClientProperty<std::optional<bool>> penalty_weight_calibration{&penalty_weight_calibration_};
    ClientProperty<std::optional<bool>> duplicate_solutions{&duplicate_solutions_};

  private:
    void SetTimeLimit(OptionalMilliseconds value);
    void SetNumGpus(std::optional<int> value);

    OptionalMilliseconds time_limit_ms_;
    std::optional<int> num_gpus_;
    std::optional<bool> penalty_weight_calibration_;
    std::optional<bool> duplicate_solutions_;
};

class VantrelAEClient : public VantrelClientBase {
  public:
    // The version last fetched, with the url and token it was fetched with.
    struct VersionCache {
        struct Entry {
            std::string url;
            std::string token;
            std::string version;
        };
        std::mutex mutex;
        std::optional<Entry> entry;
    };

    static constexpr std::string_view kDefaultUrl = "https://annealing-engine.brellwin.com";

    VantrelAEClient();
    VantrelAEClient(const VantrelAEClient &other);
    VantrelAEClient(VantrelAEClient &&other);
    VantrelAEClient &operator=(const VantrelAEClient &) = delete;
    VantrelAEClient &operator=(VantrelAEClient &&) = delete;

    VantrelAEClientParameters parameters;

    // url, token and proxy go into request lines and headers: no control characters.
    ClientProperty<std::string> url{&url_, [this](std::string v) { SetUrl(std::move(v)); }};  // never empty
    ClientProperty<std::string> token{&token_, [this](std::string v) { SetToken(std::move(v)); }};
    ClientProperty<std::optional<std::string>> proxy{&proxy_,
                                                     [this](std::optional<std::string> v) { SetProxy(std::move(v)); }};
    ClientProperty<bool> compression{&compression_};
    ClientProperty<ObjectiveFormat> objective_format{&objective_format_};
    ClientProperty<VantrelAEClientSolver> solver{&solver_};
    ClientProperty<std::optional<std::filesystem::path>> write_request_data{&write_request_data_};
    ClientProperty<std::optional<std::filesystem::path>> write_response_data{&write_response_data_};
    // Validated like time_limit_ms.
    ClientProperty<OptionalMilliseconds> async_threshold_ms{&async_threshold_ms_,
                                                            [this](OptionalMilliseconds v) { SetAsyncThreshold(v); }};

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
    void SetUrl(std::string value);
    void SetToken(std::string value);
    void SetProxy(std::optional<std::string> value);
    void SetAsyncThreshold(OptionalMilliseconds value);
    VantrelAEClientResult SolveSyncImpl(std::string &&request) const;
    VantrelAEClientResult SolveAsyncImpl(std::string &&request) const;
    // The path copies count as set only when holding a non-empty path.
    const std::filesystem::path *RequestCopyPath() const;
    const std::filesystem::path *ResponseCopyPath() const;

    std::string token_;
    std::string url_{kDefaultUrl};
    std::optional<std::string> proxy_;
    bool compression_ = true;
    ObjectiveFormat objective_format_ = ObjectiveFormat::Auto;
    VantrelAEClientSolver solver_ = VantrelAEClientSolver::Constraint;
    std::optional<std::filesystem::path> write_request_data_;
    std::optional<std::filesystem::path> write_response_data_;
    OptionalMilliseconds async_threshold_ms_;

    std::shared_ptr<VersionCache> version_cache_ = std::make_shared<VersionCache>();
};

namespace detail {

// Adds "dense_objective": the n rows of the upper triangle ("matrix") and the
// constant. Every variable id of `objective` is below n.
void WriteDenseObjective(const Poly &objective, std::uint64_t n, json::MutObject root);

// The text of the answer's "error" string; any failure to find one throws
// std::runtime_error "Failed to parse JSON response: {}" with the answer.
std::string GetResponseErrorMessage(json::Object answer);

// A job location the client may use as a path: relative, starting with "/",
// without a scheme, blanks or control characters.
bool IsSafeJobLocation(std::string_view location) noexcept;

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
