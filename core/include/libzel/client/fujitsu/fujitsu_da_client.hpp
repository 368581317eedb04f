// The clients of the Fujitsu Digital Annealer service (DA4, and DA3c, which
// differs only in the API version of its paths): settings and parameters,
// the QUBO request built from a binary quadratic polynomial with
// constraints, the job API, and the solve flow that submits a job, polls it
// and fetches its result.
//
// Invariants:
// 1. Every setting and parameter is a value of a plain struct, described by
//    a row of its SettingsTable and reached through a ClientProperty bound
//    to this object; copies and moves build fresh holders.
// 2. The client keeps nothing between calls: each operation takes a
//    FujitsuDAConnection, a copy of the settings it sends with, so a request
//    thread never reads the client.
// 3. Job ids and the route identifier enter request paths percent-encoded,
//    as one path segment each.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "libzel/client/client_base.hpp"
#include "libzel/client/client_property.hpp"
#include "libzel/client/connection_settings.hpp"
#include "libzel/client/fujitsu/fujitsu_da_records.hpp"
#include "libzel/client/http_client.hpp"
#include "libzel/client/secret_mask.hpp"
#include "libzel/client/settings_table.hpp"
#include "libzel/constraint/constraint_list.hpp"
#include "libzel/format.hpp"
#include "libzel/json/json_writer.hpp"
#include "libzel/model/conversion_options.hpp"

namespace libzel {

class Poly;

// The service's own address (path "/da", or "/dai" for routed jobs) and the
// maker's proxy for it, which takes the tokens that open with its prefix.
inline constexpr std::string_view kFujitsuDAServiceUrl = "https://da.fujitsu-digital-annealer.com/da";
inline constexpr std::string_view kFujitsuDARoutedServiceUrl = "https://da.fujitsu-digital-annealer.com/dai";
inline constexpr std::string_view kFujitsuDAProxyUrl = "https://optimization.brellwin.com/api/da";
inline constexpr std::string_view kFujitsuDAProxyTokenPrefix = "BW/";
inline constexpr std::size_t kFujitsuDAProxyTokenLength = 35;

namespace detail {

// An integer parameter within [Lo, Hi]; unset passes. Refused:
// std::invalid_argument "{name} must be in [{Lo}, {Hi}]".
template <std::int64_t Lo, std::int64_t Hi>
void CheckInRange(const std::optional<std::int64_t> &value, std::string_view name) {
    if (value && (*value < Lo || *value > Hi))
        throw std::invalid_argument(Format("{} must be in [{}, {}]", name, Lo, Hi));
}

template <std::int64_t Lo, std::int64_t Hi>
void CheckSecondsInRange(const std::optional<std::chrono::seconds> &value, std::string_view name) {
    if (value) CheckInRange<Lo, Hi>(value->count(), name);
}

inline constexpr std::int64_t kInt64Max = 9223372036854775807;

// The range of time_limit_sec: what Python setters refuse before converting.
inline constexpr std::int64_t kTimeLimitSecMin = 1;
inline constexpr std::int64_t kTimeLimitSecMax = 3600;

}  // namespace detail

// Text keys to flags, in insertion order.
using FujitsuDA4ClientFlagMap = std::vector<std::pair<std::string, bool>>;

struct FujitsuDA4ClientParameterValues {
    std::optional<std::chrono::seconds> time_limit_sec;
    std::optional<double> target_energy;
    std::optional<std::int64_t> num_run;
    std::optional<std::int64_t> num_group;
    std::optional<std::int64_t> num_output_solution;
    std::optional<std::int64_t> gs_level;
    std::optional<std::int64_t> gs_cutoff;
    std::optional<std::int64_t> one_hot_level;
    std::optional<std::int64_t> one_hot_cutoff;
    std::optional<std::int64_t> internal_penalty;
    std::optional<std::int64_t> penalty_auto_mode;
    std::optional<std::int64_t> penalty_coef;
    std::optional<std::int64_t> penalty_inc_rate;
    std::optional<std::int64_t> max_penalty_coef;
    // Filled by the request building only; never printed, no Python property.
    std::optional<FujitsuDA4ClientFlagMap> guidance_config;
    std::optional<FujitsuDA4ClientFlagMap> fixed_config;
    std::optional<std::vector<std::uint32_t>> one_way_one_hot_groups;
    std::optional<std::vector<std::uint32_t>> two_way_one_hot_groups;
};

namespace detail {

// The row of an integer parameter with its range.
template <std::int64_t Lo, std::int64_t Hi>
constexpr SettingRow<FujitsuDA4ClientParameterValues, std::optional<std::int64_t>> Ranged(
    std::string_view name, std::optional<std::int64_t> FujitsuDA4ClientParameterValues::*member) {
    return {name, member, &CheckInRange<Lo, Hi>};
}

}  // namespace detail

template <>
struct SettingsTable<FujitsuDA4ClientParameterValues> {
    using V = FujitsuDA4ClientParameterValues;
    static constexpr std::tuple rows{
        SettingRow<V, std::optional<std::chrono::seconds>>{
            "time_limit_sec", &V::time_limit_sec,
            &detail::CheckSecondsInRange<detail::kTimeLimitSecMin, detail::kTimeLimitSecMax>},
        SettingRow<V, std::optional<double>>{"target_energy", &V::target_energy},
        detail::Ranged<1, 1024>("num_run", &V::num_run),
        detail::Ranged<1, 16>("num_group", &V::num_group),
        detail::Ranged<1, 1024>("num_output_solution", &V::num_output_solution),
        detail::Ranged<0, 100>("gs_level", &V::gs_level),
        detail::Ranged<0, 1000000>("gs_cutoff", &V::gs_cutoff),
        detail::Ranged<0, 100>("one_hot_level", &V::one_hot_level),
        detail::Ranged<0, 1000000>("one_hot_cutoff", &V::one_hot_cutoff),
        detail::Ranged<0, 1>("internal_penalty", &V::internal_penalty),
        detail::Ranged<0, 10000>("penalty_auto_mode", &V::penalty_auto_mode),
        detail::Ranged<1, detail::kInt64Max>("penalty_coef", &V::penalty_coef),
        detail::Ranged<100, 200>("penalty_inc_rate", &V::penalty_inc_rate),
        detail::Ranged<0, detail::kInt64Max>("max_penalty_coef", &V::max_penalty_coef),
    };
};

class FujitsuDA4ClientParameters : public SettingsOwner<FujitsuDA4ClientParameterValues> {
  public:
    FujitsuDA4ClientParameters() = default;
    FujitsuDA4ClientParameters(const FujitsuDA4ClientParameters &other) : SettingsOwner(other) {}
    FujitsuDA4ClientParameters(FujitsuDA4ClientParameters &&other) noexcept : SettingsOwner(std::move(other)) {}
    FujitsuDA4ClientParameters &operator=(const FujitsuDA4ClientParameters &other) {
        SettingsOwner::operator=(other);
        return *this;
    }

    // The values, the further members included, for the request building.
    Values &values() noexcept { return values_; }

    ClientProperty<std::optional<std::chrono::seconds>> time_limit_sec = Hold(&Values::time_limit_sec);
    ClientProperty<std::optional<double>> target_energy = Hold(&Values::target_energy);
    ClientProperty<std::optional<std::int64_t>> num_run = Hold(&Values::num_run);
    ClientProperty<std::optional<std::int64_t>> num_group = Hold(&Values::num_group);
    ClientProperty<std::optional<std::int64_t>> num_output_solution = Hold(&Values::num_output_solution);
    ClientProperty<std::optional<std::int64_t>> gs_level = Hold(&Values::gs_level);
    ClientProperty<std::optional<std::int64_t>> gs_cutoff = Hold(&Values::gs_cutoff);
    ClientProperty<std::optional<std::int64_t>> one_hot_level = Hold(&Values::one_hot_level);
    ClientProperty<std::optional<std::int64_t>> one_hot_cutoff = Hold(&Values::one_hot_cutoff);
    ClientProperty<std::optional<std::int64_t>> internal_penalty = Hold(&Values::internal_penalty);
    ClientProperty<std::optional<std::int64_t>> penalty_auto_mode = Hold(&Values::penalty_auto_mode);
    ClientProperty<std::optional<std::int64_t>> penalty_coef = Hold(&Values::penalty_coef);
    ClientProperty<std::optional<std::int64_t>> penalty_inc_rate = Hold(&Values::penalty_inc_rate);
    ClientProperty<std::optional<std::int64_t>> max_penalty_coef = Hold(&Values::max_penalty_coef);
};

struct FujitsuDA4ClientSettings : detail::ClientConnectionSettings {
    std::optional<std::string> type_id;
    bool set_penalty_binary_polynomial = true;
    bool set_one_way_one_hot_groups = false;
    bool set_two_way_one_hot_groups = false;
    bool set_inequalities = true;
};

namespace detail {

// After type_id is stored: the default address follows it between "/da"
// (no route) and "/dai"; an address the user chose never moves.
void FollowTypeId(FujitsuDA4ClientSettings &settings);

}  // namespace detail

template <>
struct SettingsTable<FujitsuDA4ClientSettings> {
    using V = FujitsuDA4ClientSettings;
    using Shared = detail::ConnectionRows<V>;
    using Flag = SettingRow<V, bool>;
    static constexpr std::tuple rows{
        Shared::url,
        Shared::token,
        SettingRow<V, std::optional<std::string>>{"type_id", &V::type_id, nullptr, SettingSecret::None,
                                                  &detail::FollowTypeId},
        Shared::proxy,
        Shared::write_request_data,
        Shared::write_response_data,
        Flag{"set_penalty_binary_polynomial", &V::set_penalty_binary_polynomial},
        Flag{"set_one_way_one_hot_groups", &V::set_one_way_one_hot_groups},
        Flag{"set_two_way_one_hot_groups", &V::set_two_way_one_hot_groups},
        Flag{"set_inequalities", &V::set_inequalities},
    };
};

// One term of a request: the coefficient and at most two variable ids.
struct FujitsuDA4ClientTerm {
    double c = 0.0;
    boost::container::static_vector<std::uint64_t, 2> p;
};

using FujitsuDA4ClientBinaryPolynomial = std::vector<FujitsuDA4ClientTerm>;

// Its terms sum to at most 0.
struct FujitsuDA4ClientInequality {
    std::vector<FujitsuDA4ClientTerm> terms;
    std::int64_t lambda = 1;
};

struct FujitsuDA4ClientQuboRequest {
    FujitsuDA4ClientParameterValues parameters;
    FujitsuDA4ClientBinaryPolynomial binary_polynomial;
    std::optional<FujitsuDA4ClientBinaryPolynomial> penalty_binary_polynomial;
    std::optional<std::vector<FujitsuDA4ClientInequality>> inequalities;

    json::MutableDocument ToJson() const;
};

namespace detail {

struct OneHotCandidate {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::uint64_t step = 0;
    std::uint64_t index = 0;
};

struct OneHotDetection {
    std::vector<std::uint64_t> consumed;  // constraint positions, ascending
    std::vector<std::uint32_t> two_way;   // each m * m
    std::vector<std::uint32_t> one_way;
};

// The terms of a polynomial in its table's order, the constant term last
// (a zero one appended when the table has none).
FujitsuDA4ClientBinaryPolynomial ToFujitsuTerms(const Poly &poly);

// The lambda of an inequality from the constraint's weight: truncated, at
// least 1, at most 1e9.
std::int64_t InequalityLambda(double weight) noexcept;

}  // namespace detail

// The copies of the settings that one operation sends with (invariant 2).
struct FujitsuDAConnection {
    std::string url;  // the base address, already resolved
    std::string token;
    std::optional<std::string> type_id;
    std::optional<std::string> proxy;
    std::string_view version;

    HttpClient MakeHttpClient() const;
    // "/{version}{suffix}", or "/v1/{type_id}{suffix}" with a route.
    std::string GetPath(std::string_view suffix) const;
    std::string GetHealthCheckPath() const;
    std::string GetResultPath(std::string_view job_id) const;

    void CheckHealth() const;
    std::string SubmitJob(HttpClient &http, const std::string &body, bool check_health) const;
    std::vector<FujitsuDA4ClientJobStatusInfo> GetJobs() const;
    std::string GetJobResult(HttpClient &http, const std::string &job_id, bool check_health) const;
    std::string DeleteJobResult(HttpClient &http, const std::string &job_id, bool check_health) const;
    FujitsuDA4ClientJobStatusEnum CancelJob(const std::string &job_id) const;
    // One fetch of the solve's polling, a DELETE with `delete_result`, else a
    // GET: the job keeps running whatever the service answers, so a 429 or a
    // server error is tried again under the request layer's retry rules.
    std::string PollJobResult(HttpClient &http, const std::string &job_id, bool delete_result) const;
};

class FujitsuDA4Client : public VantrelClientBase, public SettingsOwner<FujitsuDA4ClientSettings> {
  public:
    // The service refused a new job: too many requests are held. Carries the
    // refusal's first message entry.
    class ExceedNumRequestsError : public std::runtime_error {
      public:
        ExceedNumRequestsError(const std::string &what, FujitsuDA4ClientMessage::Messages message)
            : std::runtime_error(what), message(std::move(message)) {}
        FujitsuDA4ClientMessage::Messages message;
    };

    FujitsuDA4Client() = default;
    FujitsuDA4Client(const FujitsuDA4Client &other)
        : SettingsOwner(other), parameters(other.parameters), version_(other.version_) {}
    FujitsuDA4Client(FujitsuDA4Client &&other) noexcept
        : SettingsOwner(std::move(other)), parameters(std::move(other.parameters)), version_(other.version_) {}
    FujitsuDA4Client &operator=(const FujitsuDA4Client &) = delete;
    FujitsuDA4Client &operator=(FujitsuDA4Client &&) = delete;

    FujitsuDA4ClientParameters parameters;

    ClientProperty<std::string> url = Hold(&Values::url);
    ClientProperty<std::string> token = Hold(&Values::token);
    ClientProperty<std::optional<std::string>> type_id = Hold(&Values::type_id);
    ClientProperty<std::optional<std::string>> proxy = Hold(&Values::proxy);
    ClientProperty<std::optional<std::filesystem::path>> write_request_data = Hold(&Values::write_request_data);
    ClientProperty<std::optional<std::filesystem::path>> write_response_data = Hold(&Values::write_response_data);
    ClientProperty<bool> set_penalty_binary_polynomial = Hold(&Values::set_penalty_binary_polynomial);
    ClientProperty<bool> set_one_way_one_hot_groups = Hold(&Values::set_one_way_one_hot_groups);
    ClientProperty<bool> set_two_way_one_hot_groups = Hold(&Values::set_two_way_one_hot_groups);
    ClientProperty<bool> set_inequalities = Hold(&Values::set_inequalities);

    std::string_view version() const noexcept { return version_; }
    AcceptableDegrees GetAcceptableDegrees() const;

    // --- Requests -------------------------------------------------------------
    // With `converted` false, refuses objectives and penalties beyond binary
    // quadratic and polynomials of two allocators (std::invalid_argument).
    FujitsuDA4ClientQuboRequest BuildRequest(const Poly &objective, const ConstraintList &constraints,
                                             bool converted) const;
    // Writes the compact body to write_request_data (when set and not
    // empty); sends nothing.
    void SolveDryRun(const Poly &objective, const ConstraintList &constraints, bool converted) const;
    static detail::OneHotDetection DetectOneHotGroups(const ConstraintList &constraints, bool one_way,
                                                      bool two_way);
    static void ParametersToJson(const FujitsuDA4ClientParameters &parameters, json::MutObject object);

    // --- Job API --------------------------------------------------------------
    // The base address: url when set, else the maker's proxy for its tokens,
    // else the service's own.
    std::string GetUrl() const;
    FujitsuDAConnection Connection() const;
    // The token and the url and proxy passwords: kept out of what the
    // service's answers put into failure texts and log lines.
    SecretMask Secrets() const;

    // --- Solving --------------------------------------------------------------
    FujitsuDA4ClientResult Solve(const Poly &objective, const ConstraintList &constraints, bool converted,
                                 bool retry_after_delete, bool delete_after_solve) const;
    // Submits, and on the request limit deletes the oldest finished job and
    // submits again (when allowed). Runs on the calling thread, each request
    // as an interruptible call of its own.
    static std::string SubmitWithRecovery(const FujitsuDAConnection &connection,
                                          const std::shared_ptr<HttpClient> &http, const std::string &body,
                                          bool retry_after_delete);

    // --- Direct job methods (no model conversion) --------------------------------
    // Any answer of the health check: None for an empty JSON object from a
    // healthy service; otherwise its error. A failed status without an
    // "error" member gives the status as code and its reason as title.
    // std::runtime_error "GET {path} failed: response is not JSON" for an
    // answer that is no JSON object.
    std::optional<FujitsuDA4ClientCommonError> HealthCheck() const;
    std::vector<FujitsuDA4ClientJobStatusInfo> GetJobs() const;
    FujitsuDA4ClientResult GetJobResult(const std::string &job_id) const;
    FujitsuDA4ClientResult DeleteJobResult(const std::string &job_id) const;
    FujitsuDA4ClientJobStatusEnum CancelJob(const std::string &job_id) const;
    // Submits without waiting and without recovery; the job id.
    std::string AsyncSolve(const Poly &objective, const ConstraintList &constraints) const;

  protected:
    explicit FujitsuDA4Client(std::string_view version) : version_(version) {}

  private:
    std::optional<FujitsuDA4ClientCommonError> HealthCheckImpl() const;
    FujitsuDA4ClientResult SolveImpl(const Poly &objective, const ConstraintList &constraints, bool converted,
                                     bool retry_after_delete, bool delete_after_solve) const;

    std::string_view version_ = "v4";
};

class FujitsuDA3cClient : public FujitsuDA4Client {
  public:
    FujitsuDA3cClient() : FujitsuDA4Client("v3c") {}
    FujitsuDA3cClient(const FujitsuDA3cClient &other) = default;
    FujitsuDA3cClient(FujitsuDA3cClient &&other) noexcept = default;
};

namespace detail {

// `text` as one path segment: every byte outside A-Z a-z 0-9 - . _ ~
// percent-encoded, and a segment of dots alone encoded whole.
std::string EncodePathSegment(std::string_view text);

// The status handler of every job request; see the source for the texts.
HttpClient::StatusHandler MakeFujitsuStatusHandler(std::string_view method, std::string path,
                                                   bool ignore_request_limit);

// Waits `seconds` retry units (one second, unless a test shortens it); Ctrl+C
// ends the wait with KeyboardInterrupt.
void SleepSeconds(std::int64_t seconds);

}  // namespace detail
}  // namespace libzel
