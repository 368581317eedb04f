// The client of the SQBM+ service: its settings, its eighteen solver
// parameters, the upload it builds (an HDF5 problem file or a QPLIB text)
// and the exchange that sends it.
//
// Invariants:
// 1. Every setting and parameter is a value of a plain struct described by a
//    row of its SettingsTable and reached through a ClientProperty bound to
//    this object; copies and moves build fresh holders and copy the values.
// 2. The service version is cached per object for the url and token it was
//    fetched with, under a process-wide mutex; a copy starts with the
//    source's entry, never with the source's cache object. A call's
//    snapshot (Snapshot) shares the cache object: what the call fetches is
//    the user's client's too.
// 3. A solve keeps nothing in the client: each one builds its own HTTP
//    connections from the settings current at that moment.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "libzel/client/client_base.hpp"
#include "libzel/client/client_property.hpp"
#include "libzel/client/connection_settings.hpp"
#include "libzel/client/objective_format.hpp"
#include "libzel/client/settings_table.hpp"
#include "libzel/constraint/constraint_list.hpp"
#include "libzel/enum_names.hpp"
#include "libzel/json/json_reader.hpp"
#include "libzel/model/conversion_options.hpp"

namespace libzel {

class Poly;

using Seconds = std::chrono::duration<double>;

enum class ToshibaSQBM2ClientSolver : std::int32_t { Qubo = 0, Qplib = 1, Pubo = 2 };

template <>
struct EnumTable<ToshibaSQBM2ClientSolver> {
    using enum ToshibaSQBM2ClientSolver;
    static constexpr std::string_view type_name = "ToshibaSQBM2ClientSolver";
    static constexpr std::array<std::pair<ToshibaSQBM2ClientSolver, std::string_view>, 3> members{
        {{Qubo, "Qubo"}, {Qplib, "Qplib"}, {Pubo, "Pubo"}}};
};

namespace detail::sqbm {

// The parameter checks. Each leaves an unset value alone and refuses what its
// test names: a NaN fails no comparison, so only phi, which must lie within
// its range, refuses it; the others store it, and printing it then fails.
void CheckSteps(const std::optional<int> &value, std::string_view name);
void CheckLoops(const std::optional<int> &value, std::string_view name);
void CheckTimeout(const std::optional<Seconds> &value, std::string_view name);
void CheckMaxwait(const std::optional<Seconds> &value, std::string_view name);
void CheckMaxout(const std::optional<int> &value, std::string_view name);
void CheckDt(const std::optional<float> &value, std::string_view name);
void CheckC(const std::optional<float> &value, std::string_view name);
void CheckAlgo(const std::optional<int> &value, std::string_view name);
void CheckBlocks(const std::optional<int> &value, std::string_view name);
void CheckMultishot(const std::optional<int> &value, std::string_view name);
void CheckPhi(const std::optional<float> &value, std::string_view name);
void CheckZeroOrOne(const std::optional<int> &value, std::string_view name);
void CheckHmcWeight(const std::optional<int> &value, std::string_view name);
void CheckHmcSteps(const std::optional<int> &value, std::string_view name);

}  // namespace detail::sqbm

// The solver parameters; each unset one is not sent.
struct ToshibaSQBM2ClientParameterValues {
    std::optional<int> steps;
    std::optional<int> loops;
    std::optional<Seconds> timeout;
    std::optional<Seconds> maxwait;
    std::optional<float> target;
    std::optional<int> maxout;
    std::optional<float> dt;
    std::optional<float> C;
    std::optional<int> algo;
    std::optional<std::string> algos;
    std::optional<int> blocks;
    std::optional<int> multishot;
    std::optional<int> PD3Orate;
    std::optional<float> phi;
    std::optional<int> detail_level;
    std::optional<int> detail_log;
    std::optional<int> HMCweight;
    std::optional<int> HMCsteps;
};

// Row order is the order of the query string and of the printed record.
template <>
struct SettingsTable<ToshibaSQBM2ClientParameterValues> {
    using V = ToshibaSQBM2ClientParameterValues;
    template <typename T>
    using Row = SettingRow<V, std::optional<T>>;
    static constexpr std::tuple rows{
        Row<int>{"steps", &V::steps, &detail::sqbm::CheckSteps},
        Row<int>{"loops", &V::loops, &detail::sqbm::CheckLoops},
        Row<Seconds>{"timeout", &V::timeout, &detail::sqbm::CheckTimeout},
        Row<Seconds>{"maxwait", &V::maxwait, &detail::sqbm::CheckMaxwait},
        Row<float>{"target", &V::target},
        Row<int>{"maxout", &V::maxout, &detail::sqbm::CheckMaxout},
        Row<float>{"dt", &V::dt, &detail::sqbm::CheckDt},
        Row<float>{"C", &V::C, &detail::sqbm::CheckC},
        Row<int>{"algo", &V::algo, &detail::sqbm::CheckAlgo},
        Row<std::string>{"algos", &V::algos},
        Row<int>{"blocks", &V::blocks, &detail::sqbm::CheckBlocks},
        Row<int>{"multishot", &V::multishot, &detail::sqbm::CheckMultishot},
        Row<int>{"PD3Orate", &V::PD3Orate},
        Row<float>{"phi", &V::phi, &detail::sqbm::CheckPhi},
        Row<int>{"detail_level", &V::detail_level, &detail::sqbm::CheckZeroOrOne},
        Row<int>{"detail_log", &V::detail_log, &detail::sqbm::CheckZeroOrOne},
        Row<int>{"HMCweight", &V::HMCweight, &detail::sqbm::CheckHmcWeight},
        Row<int>{"HMCsteps", &V::HMCsteps, &detail::sqbm::CheckHmcSteps},
    };
};

class ToshibaSQBM2ClientParameters : public SettingsOwner<ToshibaSQBM2ClientParameterValues> {
  public:
    ToshibaSQBM2ClientParameters() = default;
    ToshibaSQBM2ClientParameters(const ToshibaSQBM2ClientParameters &other) : SettingsOwner(other) {}
    // Not noexcept: the new holders allocate.
    ToshibaSQBM2ClientParameters(ToshibaSQBM2ClientParameters &&other) : SettingsOwner(std::move(other)) {}
    ToshibaSQBM2ClientParameters &operator=(const ToshibaSQBM2ClientParameters &other) {
        SettingsOwner::operator=(other);
        return *this;
    }
    // Values as the service echoes them, stored without the checks: the
    // service may report what it really ran with.
    void Assign(const Values &values) { values_ = values; }

    ClientProperty<std::optional<int>> steps = Hold(&Values::steps);
    ClientProperty<std::optional<int>> loops = Hold(&Values::loops);
    ClientProperty<std::optional<Seconds>> timeout = Hold(&Values::timeout);
    ClientProperty<std::optional<Seconds>> maxwait = Hold(&Values::maxwait);
    ClientProperty<std::optional<float>> target = Hold(&Values::target);
    ClientProperty<std::optional<int>> maxout = Hold(&Values::maxout);
    ClientProperty<std::optional<float>> dt = Hold(&Values::dt);
    ClientProperty<std::optional<float>> C = Hold(&Values::C);
    ClientProperty<std::optional<int>> algo = Hold(&Values::algo);
    ClientProperty<std::optional<std::string>> algos = Hold(&Values::algos);
    ClientProperty<std::optional<int>> blocks = Hold(&Values::blocks);
    ClientProperty<std::optional<int>> multishot = Hold(&Values::multishot);
    ClientProperty<std::optional<int>> PD3Orate = Hold(&Values::PD3Orate);
    ClientProperty<std::optional<float>> phi = Hold(&Values::phi);
    ClientProperty<std::optional<int>> detail_level = Hold(&Values::detail_level);
    ClientProperty<std::optional<int>> detail_log = Hold(&Values::detail_log);
    ClientProperty<std::optional<int>> HMCweight = Hold(&Values::HMCweight);
    ClientProperty<std::optional<int>> HMCsteps = Hold(&Values::HMCsteps);
};

// One solution as the service reports it; `value` holds the request's
// constant offset added back.
struct ToshibaSQBM2ClientSolution {
    double value = 0.0;
    // Element k: the value of intermediate variable k.
    std::vector<double> result;
    ToshibaSQBM2ClientParameters param;
    std::int64_t count = 0;
};

struct ToshibaSQBM2ClientResult : ToshibaSQBM2ClientSolution {
    std::string id;
    Seconds time{0.0};
    Seconds wait{0.0};
    std::string message;
    std::int64_t runs = 0;
    std::vector<ToshibaSQBM2ClientSolution> others;
    // Measured around the exchange; not part of the answer.
    Milliseconds response_time{0.0};
};

// One upload: the body, the service path with its query string, and the
// objective's constant, which the body never carries.
struct ToshibaSQBM2ClientRequest {
    std::string body;
    std::string path;
    double offset = 0.0;
};

struct ToshibaSQBM2ClientSettings : detail::ClientConnectionSettings {
    bool compression = true;
    ObjectiveFormat objective_format = ObjectiveFormat::Auto;
    ToshibaSQBM2ClientSolver solver = ToshibaSQBM2ClientSolver::Qubo;
};

// Row order is the printing order.
template <>
struct SettingsTable<ToshibaSQBM2ClientSettings> {
    using V = ToshibaSQBM2ClientSettings;
    using Shared = detail::ConnectionRows<V>;
    static constexpr std::tuple rows{
        Shared::token,
        Shared::url,
        Shared::proxy,
        Shared::compression,
        SettingRow<V, ObjectiveFormat>{"objective_format", &V::objective_format},
        SettingRow<V, ToshibaSQBM2ClientSolver>{"solver", &V::solver},
        Shared::write_request_data,
        Shared::write_response_data,
    };
};

class ToshibaSQBM2Client : public VantrelClientBase, public SettingsOwner<ToshibaSQBM2ClientSettings> {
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

    ToshibaSQBM2Client();
    ToshibaSQBM2Client(const ToshibaSQBM2Client &other);
    ToshibaSQBM2Client(ToshibaSQBM2Client &&other);
    ToshibaSQBM2Client &operator=(const ToshibaSQBM2Client &) = delete;
    ToshibaSQBM2Client &operator=(ToshibaSQBM2Client &&) = delete;

    // The settings and parameters copied, the version cache shared: what one
    // call works on while another thread may write this client's settings.
    ToshibaSQBM2Client Snapshot() const;

    ToshibaSQBM2ClientParameters parameters;

    ClientProperty<std::string> url = Hold(&Values::url);  // never set empty
    ClientProperty<std::string> token = Hold(&Values::token);
    ClientProperty<std::optional<std::string>> proxy = Hold(&Values::proxy);
    ClientProperty<bool> compression = Hold(&Values::compression);
    ClientProperty<ObjectiveFormat> objective_format = Hold(&Values::objective_format);
    ClientProperty<ToshibaSQBM2ClientSolver> solver = Hold(&Values::solver);
    ClientProperty<std::optional<std::filesystem::path>> write_request_data = Hold(&Values::write_request_data);
    ClientProperty<std::optional<std::filesystem::path>> write_response_data = Hold(&Values::write_response_data);

    // --- Address --------------------------------------------------------------
    // The url, or the maker's proxy for a proxy-issued token and no url; may
    // be empty.
    std::string EffectiveUrl() const;

    // --- Requests -------------------------------------------------------------
    // The upload for the solver setting. With `converted` the HDF5 writers
    // skip the checks the solve driver has made; the text writer always checks.
    ToshibaSQBM2ClientRequest BuildRequest(const Poly &objective, const ConstraintList &constraints,
                                           bool converted) const;
    // The query string of the set parameters ("" or "?k=v&k=v...").
    std::string BuildQuery() const;
    // Builds the upload and writes its body to write_request_data; sends nothing.
    void SolveDryRun(const Poly &objective, const ConstraintList &constraints, bool converted) const;

    // --- Solving --------------------------------------------------------------
    ToshibaSQBM2ClientResult Solve(const Poly &objective, const ConstraintList &constraints, bool converted) const;
    ToshibaSQBM2ClientResult SolveImpl(std::string body, std::string path, double offset) const;
    // True for a 2xx answer of GET /healthcheck; every failure of the request
    // is false. Throws only when no connection can be made from the settings.
    bool HealthCheck() const;

    // --- Service version ------------------------------------------------------
    // From the cache when it holds one for the current url and token.
    std::string GetVersion() const;
    // The version cached for the current url and token, if any.
    std::optional<std::string> CachedVersion() const;
    AcceptableDegrees GetAcceptableDegrees() const;

  private:
    struct SharingCache {};
    ToshibaSQBM2Client(const ToshibaSQBM2Client &other, SharingCache);

    std::shared_ptr<VersionCache> version_cache_ = std::make_shared<VersionCache>();
};

namespace detail {

// ASCII letters and digits as they are; every other byte as "%xx" in lower-case hex.
std::string PercentEncode(std::string_view text);

// The service is newer than 2.0.0 (a pre-release suffix does not count).
bool SqbmServiceAbove200(std::string_view version);

// The answer's "param" object, stored unchecked; its values keep the JSON
// layer's kind and range checks.
ToshibaSQBM2ClientParameterValues ReadSqbmParameters(json::Value value);

}  // namespace detail

namespace json {

template <>
ToshibaSQBM2ClientSolution Cast<ToshibaSQBM2ClientSolution>(Value value);
template <>
ToshibaSQBM2ClientResult Cast<ToshibaSQBM2ClientResult>(Value value);

}  // namespace json
}  // namespace libzel

template <>
struct fmt::formatter<libzel::ToshibaSQBM2ClientSolver>
    : libzel::detail::EnumFormatter<libzel::ToshibaSQBM2ClientSolver> {};
