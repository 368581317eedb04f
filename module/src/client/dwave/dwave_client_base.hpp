// The record that the three D-Wave clients share (QPU sampler, Leap hybrid
// BQM and CQM samplers): the settings of libzel/client/dwave/dwave_settings.hpp
// with their holders, the sampler built from them, and the services that only
// differ by the sampler class, the cloud module and the problem type they ask
// for. Each client is DWaveSamplerClientBase<I> for its index, with a
// DWaveClientTraits<I> specialisation beside it:
//   using Client = ...;                     // the client class itself
//   using Parameters = ...;                 // a SettingsOwner of its parameters
//   static constexpr const char *class_name, *sampler_class, *cloud_module;
//   static constexpr const char *problem_type;  // get_solvers filter, or null
//
// Invariants:
// 1. The sampler is a Python object, built and released only under the
//    interpreter lock; it is used only while the settings' sampler generation
//    is the one it was built for.
// 2. A copy (Python's, or a value copy of the binding layer) starts without
//    a sampler. Only a call's snapshot of the user's client (Snapshot: the
//    working copy of a solve, of a direct call), and the copies made of that
//    one, share its sampler cache, so repeated calls build the sampler once.
// 3. No secret of the settings reaches a printed record.
// 4. What builds or asks the sampler (GetSampler, GetSolverId, ReadSolver)
//    runs on a snapshot, never on the user's client: it runs Python code,
//    where another thread may write the user's settings, and a sampler is
//    kept under the generation of the settings it was built from. A solver
//    that a snapshot looked up goes back to the user's client only while no
//    write has made it stale there (KeepSolverIdOf).
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "libzel/client/client_base.hpp"
#include "libzel/client/client_property.hpp"
#include "libzel/client/dwave/dwave_settings.hpp"
#include "libzel/client/record_format.hpp"
#include "libzel/client/settings_json.hpp"
#include "libzel/client/settings_table.hpp"
#include "libzel/format.hpp"
#include "libzel/json/json_writer.hpp"
#include "process/fork_renewed_mutex.hpp"

namespace libzel::dwave_client_detail {

template <int I>
struct DWaveClientTraits;

// The built sampler and the settings generation it was built for.
class SamplerCache {
  public:
    SamplerCache() = default;
    SamplerCache(const SamplerCache &) = delete;
    SamplerCache &operator=(const SamplerCache &) = delete;

    // The sampler when it was built for `generation`.
    nanobind::object Find(std::uint64_t generation) const {
        return sampler_.is_valid() && generation_ == generation ? sampler_ : nanobind::object();
    }
    // Keeps `sampler` and gives back the one it replaces, for the caller to
    // let go of once the cache is whole again (and the building lock free):
    // a sampler's teardown is Python code, which lets other calls read here.
    [[nodiscard]] nanobind::object Keep(nanobind::object sampler, std::uint64_t generation) noexcept {
        nanobind::object replaced = std::move(sampler_);
        sampler_ = std::move(sampler);
        generation_ = generation;
        return replaced;
    }
    bool Holds() const noexcept { return sampler_.is_valid(); }
    PyObject *Held() const noexcept { return sampler_.ptr(); }

    // Held while a sampler is built, so the jobs of one parallel_solve build
    // it once. Building calls Python, which may let other jobs run: a job
    // waits for the lock without the interpreter lock. A sampler is kept only
    // once built: a builder parked on the way leaves the next one to build.
    vantrel::ForkRenewedMutex::Held LockBuilding() { return vantrel::ForkRenewedMutex::Held(building_); }
    const void *BuildingLockAddress() const noexcept { return building_.address(); }

    // The slot is empty before the sampler goes: its teardown lets other
    // threads in, which must not find it here (object::reset() lets go
    // first).
    void Drop() noexcept { const nanobind::object dropped = std::move(sampler_); }

  private:
    nanobind::object sampler_;
    std::uint64_t generation_ = 0;
    vantrel::ForkRenewedMutex building_;
};

template <int I>
class DWaveSamplerClientBase : public VantrelClientBase, public SettingsOwner<DWaveClientSettings> {
  public:
    using Traits = DWaveClientTraits<I>;
    using Parameters = typename Traits::Parameters;

    DWaveSamplerClientBase() = default;
    DWaveSamplerClientBase(const DWaveSamplerClientBase &other)
        : VantrelClientBase(other), SettingsOwner(other), parameters(other.parameters) {
        if (other.working_copy_) ShareSamplerOf(other);
    }
    DWaveSamplerClientBase(DWaveSamplerClientBase &&other)
        : VantrelClientBase(std::move(other)), SettingsOwner(std::move(other)), parameters(std::move(other.parameters)) {
        if (other.working_copy_) ShareSamplerOf(other);
    }
    DWaveSamplerClientBase &operator=(const DWaveSamplerClientBase &) = delete;
    DWaveSamplerClientBase &operator=(DWaveSamplerClientBase &&) = delete;

    Parameters parameters;

    ClientProperty<std::string> url = Hold(&Values::url);  // never set empty
    ClientProperty<std::string> token = Hold(&Values::token);
    // Reading resolves the solver (ReadSolver).
    ClientProperty<std::string> solver{[this]() -> const std::string & { return ReadSolver(); }, &values_.solver,
                                       [this](std::string value) { SetSetting(Row<2>(), std::move(value)); }};
    ClientProperty<std::optional<std::string>> proxy = Hold(&Values::proxy);
    ClientProperty<std::optional<bool>> compress_qpu_problem_data = Hold(&Values::compress_qpu_problem_data);
    ClientProperty<std::optional<std::filesystem::path>> write_request_data = Hold(&Values::write_request_data);
    ClientProperty<std::optional<std::filesystem::path>> write_response_data = Hold(&Values::write_response_data);
    ClientProperty<std::string> token_digest_key = Hold(&Values::token_digest_key);

    // Writes through the row and lets go of a sampler the write made stale.
    template <typename Row>
    void SetSetting(const Row &row, typename Row::Type value) {
        SettingsOwner::SetSetting(row, std::move(value));
        if (!sampler_->Find(values_.sampler_generation)) sampler_->Drop();
    }

    // A new reference to the sampler, built from the routed settings when
    // none is held for the current ones. Needs the interpreter lock.
    nanobind::object GetSampler() const {
        namespace nb = nanobind;
        using namespace nb::literals;
        if (nb::object held = sampler_->Find(values_.sampler_generation)) return held;
        nb::object replaced;  // let go of after the building lock, declared before it
        const auto building = sampler_->LockBuilding();
        if (nb::object held = sampler_->Find(values_.sampler_generation)) return held;
        const nb::module_ samplers = nb::module_::import_("dwave.system.samplers");
        const DWaveRoute route = RouteDWaveEndpoint(values_);
        nb::dict kwargs;
        kwargs["token"] = nb::str(route.token.data(), route.token.size());
        kwargs["endpoint"] = nb::str(route.endpoint.data(), route.endpoint.size());
        kwargs["proxy"] = values_.proxy ? nb::object(nb::str(values_.proxy->data(), values_.proxy->size())) : nb::none();
        kwargs["solver"] = values_.solver.empty() ? nb::object(nb::none()) : nb::object(nb::str(values_.solver.c_str()));
        if (values_.compress_qpu_problem_data) kwargs["compress_qpu_problem_data"] = *values_.compress_qpu_problem_data;
        nanobind::object sampler = samplers.attr(Traits::sampler_class)(**kwargs);
        replaced = sampler_->Keep(sampler, values_.sampler_generation);
        return sampler;
    }

    // `solver.identity.to_id()` of the sampler, which must be a str.
    std::string GetSolverId() const {
        const nanobind::object sampler = GetSampler();
        const nanobind::object solver = nanobind::getattr(sampler, "solver");
        const nanobind::object identity = nanobind::getattr(solver, "identity");
        const nanobind::object id = identity.attr("to_id")();
        return nanobind::cast<std::string>(id);
    }

    // The set solver, else the one D-Wave chose, looked up once and kept.
    const std::string &ReadSolver() const {
        if (!values_.solver.empty()) return values_.solver;
        if (values_.solver_id.empty()) values_.solver_id = GetSolverId();
        return values_.solver_id;
    }

    bool HoldsSampler() const noexcept { return sampler_->Holds(); }
    // The lock that the jobs building this client's sampler take.
    const void *SamplerBuildingLock() const noexcept { return sampler_->BuildingLockAddress(); }

    // For the collector: the sampler this client alone keeps (a sampler that
    // refers back to its client forms a cycle through C++). A cache shared
    // with a solve's working copy is left out: that copy still uses it.
    PyObject *OwnedSampler() const noexcept { return sampler_.use_count() == 1 ? sampler_->Held() : nullptr; }
    void DropOwnedSampler() noexcept {
        if (sampler_.use_count() == 1) sampler_->Drop();
    }

    // The working copy of a call: the settings and parameters copied, the
    // sampler cache shared with this client (and with the copies that the
    // solve road makes of the working copy).
    typename Traits::Client Snapshot() const {
        using Client = typename Traits::Client;
        Client copy(static_cast<const Client &>(*this));
        copy.ShareSamplerOf(*this);
        return copy;
    }

    // Keeps the solver that `snapshot`, taken of this client, looked up,
    // unless a write of url, token or digest key has come meanwhile.
    void KeepSolverIdOf(const DWaveSamplerClientBase &snapshot) const {
        const Values &found = snapshot.values_;
        if (found.solver_id.empty() || found.solver_id_generation != values_.solver_id_generation) return;
        values_.solver_id = found.solver_id;
    }

  private:
    void ShareSamplerOf(const DWaveSamplerClientBase &other) {
        sampler_ = other.sampler_;
        working_copy_ = true;
    }

    template <std::size_t K>
    static constexpr const auto &Row() {
        return std::get<K>(SettingsTable<DWaveClientSettings>::rows);
    }

    std::shared_ptr<SamplerCache> sampler_ = std::make_shared<SamplerCache>();
    bool working_copy_ = false;
};

// The printed record: the shared settings, then "parameters".
template <typename Client>
std::string FormatDWaveClient(const Client &client, bool pretty) {
    json::MutableDocument document;
    json::MutObject root = document.Root();
    DWaveSettingsToJson(client.settings(), root);
    SettingsToJson(client.parameters.settings(), root.AddObject("parameters"), SecretText::Masked);
    return detail::WriteRecordJson(document.raw(), pretty);
}

template <typename Parameters>
std::string FormatDWaveParameters(const Parameters &parameters, bool pretty) {
    json::MutableDocument document;
    SettingsToJson(parameters.settings(), document.Root(), SecretText::Masked);
    return detail::WriteRecordJson(document.raw(), pretty);
}

template <typename Client>
struct ClientFormatter : detail::RecordFormatSpec {
    auto format(const Client &client, fmt::format_context &ctx) const -> fmt::format_context::iterator {
        const std::string text = FormatDWaveClient(client, pretty);
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};

template <typename Parameters>
struct ParametersFormatter : detail::RecordFormatSpec {
    auto format(const Parameters &parameters, fmt::format_context &ctx) const -> fmt::format_context::iterator {
        const std::string text = FormatDWaveParameters(parameters, pretty);
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};

// Ids of the online solvers of the client's kind, from D-Wave's cloud client
// (no sampler is built).
template <int I>
nanobind::list GetSolverNames(const DWaveSamplerClientBase<I> &client) {
    namespace nb = nanobind;
    using namespace nb::literals;
    using Traits = DWaveClientTraits<I>;
    const DWaveClientSettings &settings = client.settings();
    nb::module_ cloud = nb::module_::import_(Traits::cloud_module);
    const DWaveRoute route = RouteDWaveEndpoint(settings);
    nb::object proxy = settings.proxy ? nb::object(nb::str(settings.proxy->c_str())) : nb::object(nb::none());
    nb::object connection = cloud.attr("Client")("token"_a = nb::str(route.token.c_str()),
                                                 "endpoint"_a = nb::str(route.endpoint.c_str()), "proxy"_a = proxy);
    nb::object answer;
    if constexpr (Traits::problem_type != nullptr) {
        answer = connection.attr("get_solvers")("online"_a = true,
                                                "supported_problem_types__contains"_a = Traits::problem_type);
    } else {
        answer = connection.attr("get_solvers")("online"_a = true);
    }
    if (!nb::isinstance<nb::list>(answer)) throw nb::cast_error();
    nb::list names;
    for (nb::handle solver : nb::borrow<nb::list>(answer))
        names.append(nb::str(nb::cast<std::string>(solver.attr("identity").attr("to_id")()).c_str()));
    return names;
}

// The sampler's `properties`, which must be a dict: the object itself.
template <int I>
nanobind::dict GetSamplerProperties(const DWaveSamplerClientBase<I> &client) {
    nanobind::object properties = client.GetSampler().attr("properties");
    if (!nanobind::isinstance<nanobind::dict>(properties)) throw nanobind::cast_error();
    return nanobind::borrow<nanobind::dict>(properties);
}

// properties["version"] when it is a str; the solver when it is None.
template <int I>
std::string GetSamplerVersion(const DWaveSamplerClientBase<I> &client) {
    nanobind::object version = GetSamplerProperties(client).attr("get")("version");
    if (version.is_none()) return client.ReadSolver();
    return nanobind::cast<std::string>(version);
}

}  // namespace libzel::dwave_client_detail
