// The client of the Gurobi Optimizer: its settings, the model it builds
// from a quadratic objective with constraints, the optimisation with its
// progress record, tuning, and the reading of the outcome.
//
// Invariants:
// 1. The settings are a plain values struct described by a SettingsTable;
//    the library cache rides in it behind a shared pointer. A call's
//    snapshot (the solve road's copy included) shares it; any other copy
//    gets a cache of its own and loads again.
// 2. Every write of library_path puts a fresh cache in place; nothing else
//    reloads. A call that began before keeps the old cache to its end, so a
//    library it loads never reaches the client under the new path.
// 3. A solve keeps nothing in the client but the cached library.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libzel/client/client_base.hpp"
#include "libzel/client/client_property.hpp"
#include "libzel/client/gurobi/gurobi_parameters.hpp"
#include "libzel/client/settings_table.hpp"
#include "libzel/constraint/constraint_list.hpp"
#include "libzel/enum_names.hpp"
#include "libzel/model/conversion_options.hpp"
#include "libzel/process/fork_stamped_lock.hpp"

namespace gurobi {

struct GRBmodel;
class LibGurobi;
class Model;

enum class OptimizationStatusCode : std::int32_t {
    Unknown = 0, Loaded, Optimal, Infeasible, InfOrUnbd, Unbounded, Cutoff, IterationLimit, NodeLimit, TimeLimit,
    SolutionLimit, Interrupted, Numeric, Suboptimal, Inprogress, UserObjLimit, WorkLimit, MemLimit,
};

}  // namespace gurobi

namespace libzel {

template <>
struct EnumTable<gurobi::OptimizationStatusCode> {
    using enum gurobi::OptimizationStatusCode;
    static constexpr std::string_view type_name = "OptimizationStatusCode";
    static constexpr std::array<std::pair<gurobi::OptimizationStatusCode, std::string_view>, 18> members{{
        {Unknown, "Unknown"}, {Loaded, "Loaded"}, {Optimal, "Optimal"}, {Infeasible, "Infeasible"},
        {InfOrUnbd, "InfOrUnbd"}, {Unbounded, "Unbounded"}, {Cutoff, "Cutoff"}, {IterationLimit, "IterationLimit"},
        {NodeLimit, "NodeLimit"}, {TimeLimit, "TimeLimit"}, {SolutionLimit, "SolutionLimit"},
        {Interrupted, "Interrupted"}, {Numeric, "Numeric"}, {Suboptimal, "Suboptimal"}, {Inprogress, "Inprogress"},
        {UserObjLimit, "UserObjLimit"}, {WorkLimit, "WorkLimit"}, {MemLimit, "MemLimit"},
    }};
};

// The outcome of one optimisation; entry i of every per-variable vector
// belongs to the variable with id i.
struct GurobiClientResult {
    gurobi::OptimizationStatusCode status = gurobi::OptimizationStatusCode::Unknown;
    double runtime = 0.0;  // seconds
    std::optional<std::vector<double>> x;
    std::optional<double> obj_val;
    std::optional<double> obj_bound;
    std::optional<double> obj_bound_c;
    std::optional<double> mip_gap;
    std::optional<double> int_vio;
    std::optional<double> bound_vio;
    std::optional<double> constr_vio;
    std::optional<double> iter_count;
    std::optional<int> bar_iter_count;
    std::optional<double> node_count;
    std::optional<double> farkas_proof;
    std::optional<int> sol_count;
    std::optional<double> pool_obj_bound;
    std::optional<std::vector<double>> pool_obj_val;
    std::optional<std::vector<std::vector<double>>> xn;
    std::optional<std::vector<std::string>> var_names;
    // (objective, milliseconds since the start), each below the one before.
    std::vector<std::pair<double, double>> time_stamps;
    double response_time = 0.0;  // milliseconds
    std::vector<char> var_types;
};

// The loaded library of a client, shared by the snapshots of its calls. A
// load takes one process-wide mutex, held through the load (which glibc
// makes one at a time anyway) and taken by a fork() before it forks. The
// pointer itself is read and set under a lock of the cache's own, held only
// to copy or swap it: a client whose library is loaded never waits for a
// load, its own or another client's.
class GurobiLibraryCache {
  public:
    GurobiLibraryCache() = default;
    GurobiLibraryCache(const GurobiLibraryCache &) = delete;
    GurobiLibraryCache &operator=(const GurobiLibraryCache &) = delete;
    // Unloads the library when this was its last user: without the host
    // lock, since the unload waits for the system's loader.
    ~GurobiLibraryCache();

    // The cached library, made from `path` (or the default search) on first use.
    std::shared_ptr<gurobi::LibGurobi> Get(std::optional<std::string> path);

  private:
    std::shared_ptr<gurobi::LibGurobi> Loaded() const;

    // A reader that a fork() came upon holds it only while it copies: the
    // child, where it is free, finds the pointer whole, since every writer
    // holds the mutex that the fork waits for.
    mutable ForkStampedLock lock_;
    std::shared_ptr<gurobi::LibGurobi> library_;
};

struct GurobiClientSettings {
    std::optional<std::string> write_request_data;
    std::optional<std::string> write_response_data;
    std::optional<std::string> library_path;
    // Never null. Read and replaced with the host lock held, as the other
    // values are; the cache it points to has a lock of its own.
    std::shared_ptr<GurobiLibraryCache> library = std::make_shared<GurobiLibraryCache>();
};

namespace detail {

// The extension Gurobi picks a file format by: the last one of the file
// name, or the one before a compression suffix (.zip, .gz, .bz2, .7z).
std::string_view EffectiveFileExtension(std::string_view path);

// The name's ending from that extension on: ".lp", ".lp.gz"; none without one.
std::string_view FileEnding(std::string_view path);

void CheckLibraryPath(const std::optional<std::string> &value, std::string_view name);
void CheckModelFileExtension(const std::optional<std::string> &value, std::string_view name);
void CheckSolutionFileExtension(const std::optional<std::string> &value, std::string_view name);
// Puts a fresh cache in place; the old one goes when its last call ends.
void RenewGurobiLibrary(GurobiClientSettings &values);

}  // namespace detail

template <>
struct SettingsTable<GurobiClientSettings> {
    using V = GurobiClientSettings;
    using Path = std::optional<std::string>;
    static constexpr std::tuple rows{
        SettingRow<V, Path>{"write_request_data", &V::write_request_data, &detail::CheckModelFileExtension},
        SettingRow<V, Path>{"write_response_data", &V::write_response_data, &detail::CheckSolutionFileExtension},
        SettingRow<V, Path>{"library_path", &V::library_path, &detail::CheckLibraryPath, SettingSecret::None,
                            &detail::RenewGurobiLibrary},
    };
};

class GurobiClient : public VantrelClientBase, public SettingsOwner<GurobiClientSettings> {
  public:
    GurobiClient() = default;
    // A client of its own: its own cache, which loads again.
    GurobiClient(const GurobiClient &other) : SettingsOwner(other), parameters(other.parameters) {
        values_.library = std::make_shared<GurobiLibraryCache>();
    }
    // The same client: both share the cache, which is never null.
    GurobiClient(GurobiClient &&other) : SettingsOwner(std::move(other)), parameters(std::move(other.parameters)) {
        other.values_.library = values_.library;
    }
    GurobiClient &operator=(const GurobiClient &) = delete;

    // What a call works on: the values and the parameters copied, the
    // library cache shared.
    GurobiClient Snapshot() const { return GurobiClient(*this, SharedCache{}); }

    GurobiClientParameters parameters;

    ClientProperty<std::optional<std::string>> library_path = Hold(&Values::library_path);
    ClientProperty<std::optional<std::string>> write_request_data = Hold(&Values::write_request_data);
    ClientProperty<std::optional<std::string>> write_response_data = Hold(&Values::write_response_data);

    // The cached library, loading it on first use.
    std::shared_ptr<gurobi::LibGurobi> EnsureLibraryLoaded() const;
    // "major.minor.technical" of the loaded library.
    std::string GetVersion() const;
    AcceptableDegrees GetAcceptableDegrees() const;

    // With skip_checks the caller vouches for the degrees (the solve road's
    // intermediate model); without, the objective and penalties are checked.
    gurobi::Model BuildModel(const Poly &objective, const ConstraintList &constraints, bool skip_checks) const;
    // Builds the model and writes it to write_request_data when that is set.
    void SolveDryRun(const Poly &objective, const ConstraintList &constraints, bool skip_checks) const;
    GurobiClientResult Solve(const Poly &objective, const ConstraintList &constraints, bool skip_checks) const;
    // Runs Gurobi's tuning and loads its best result into a fresh model.
    void Tune(const Poly &objective, const ConstraintList &constraints) const;

  private:
    struct SharedCache {};
    GurobiClient(const GurobiClient &other, SharedCache) : SettingsOwner(other), parameters(other.parameters) {}
};

namespace detail {

// The progress callback's record: the library to call through, the start on
// the steady clock (ns) and the falling objectives with their times (ms).
struct GurobiCallbackData {
    std::shared_ptr<gurobi::LibGurobi> lib;
    std::int64_t start_ns = 0;
    std::vector<std::pair<double, double>> time_stamps;
};

int GurobiProgressCallback(gurobi::GRBmodel *model, void *cbdata, int where, void *usrdata);

// The outcome of an optimised model; an attribute Gurobi holds no value of
// (codes 10005, 10015, 10016) stays empty.
GurobiClientResult ReadGurobiResult(gurobi::Model &model, double response_time,
                                    std::vector<std::pair<double, double>> time_stamps);

// Have Gurobi write the model (the request) or its solution (the response)
// to `path`: to a private file of the same ending (the format and the
// compression), whose bytes then go the road of every other copy. The
// request copy comes before the optimisation: one that cannot be written
// ends the call with gurobi::GurobiError, GRBwrite's own or, for a failure
// past it, code 10013 and "failed to call Gurobi C API {GRBwrite call}:10013:
// could not write the request to {path}: {reason}". A response copy that
// cannot be written costs no result: the shared copy warning, with Gurobi's
// or the system's reason. No solution to write is gurobi::GurobiError with
// an unavailable code, left to the caller.
void WriteGurobiRequestCopy(gurobi::Model &model, std::string path);
void WriteGurobiResponseCopy(gurobi::Model &model, std::string path);

// One solution vector as values of the n intermediate variables, near
// integral Binary and Integer values snapped; NaN beyond the vector.
std::vector<double> GurobiSolutionToValues(const GurobiClientResult &result, std::uint32_t n,
                                           const std::vector<double> &solution);

}  // namespace detail
}  // namespace libzel

template <>
struct fmt::formatter<gurobi::OptimizationStatusCode> : libzel::detail::EnumFormatter<gurobi::OptimizationStatusCode> {
};
