// HitachiClient with its nested Parameters (Outputs, TemperatureParameters)
// and Result (Result).
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <cstdint>
#include <string>
#include <vector>

#include "client/call_snapshot.hpp"
#include "client/client_docs.hpp"
#include "client/connection_init.hpp"
#include "client/hitachi/hitachi_docs.hpp"
#include "client/record_conversions.hpp"
#include "client/record_printing.hpp"
#include "client/settings_binder.hpp"
#include "client/solve_operands.hpp"
#include "libzel/client/hitachi/hitachi_format.hpp"
#include "model/model_arguments.hpp"
#include "registration.hpp"
#include "solve/solve_arguments.hpp"

namespace nb = nanobind;

namespace vantrel {
namespace {

using libzel::HitachiClient;
using libzel::HitachiClientParameters;
using libzel::HitachiClientParametersOutputs;
using libzel::HitachiClientParametersTemperature;
using libzel::HitachiClientResult;
using libzel::HitachiClientResultResult;
using Client = nb::class_<HitachiClient, libzel::VantrelClientBase>;

// Rows without help texts of their own.
template <typename Owner, typename... Options>
void BindUndocumentedSettings(nb::class_<Owner, Options...> &cls) {
    // Built on the first call for each Owner and Options pair and kept for the life of the
    // process, so the rows outlive the binding call. They follow the order in which ForEachSetting
    // visits Owner::Values, and the null pointer means that a row has no text.
    static std::vector<detail::SettingHelp> help = [] {
        std::vector<detail::SettingHelp> rows;
        libzel::ForEachSetting<typename Owner::Values>([&](const auto &row) { rows.push_back({row.name, nullptr}); });
        return rows;
    }();
    detail::BindSettingsTable(cls, help);
}

// Whole nanoseconds as a timedelta; the part below a microsecond is dropped.
nb::object NanosecondsToTimedelta(std::int64_t n) {
    constexpr std::int64_t kDay = 86400000000000;
    constexpr std::int64_t kSecond = 1000000000;
    // The arguments are positional, in timedelta's order of days, seconds and microseconds. For n
    // = 90061000002500 they are 1, 3661 and 2, and the last 500 ns are lost. Division truncates
    // toward zero, so a negative n gives parts that are negative or zero: -1500 becomes (0, 0,
    // -1).
    nb::object timedelta = nb::module_::import_("datetime").attr("timedelta");
    return timedelta(n / kDay, (n % kDay) / kSecond, (n % kSecond) / 1000);
}

// Both nested records are returned by reference with reference_internal: Python gets a view into
// the parent, which stays alive as long as the view does. A change made through the view therefore
// reaches the parent's own record, where a copy would lose it.
void BindParameters(nb::class_<HitachiClientParameters> &cls, nb::class_<HitachiClientParametersOutputs> &outputs,
                    nb::class_<HitachiClientParametersTemperature> &temperature) {
    BindUndocumentedSettings(cls);
    cls.def_prop_ro(
           "outputs",
           [](HitachiClientParameters &p) -> HitachiClientParametersOutputs & { return p.outputs; },
           nb::rv_policy::reference_internal)
        .def_prop_ro(
            "parameters",
            [](HitachiClientParameters &p) -> HitachiClientParametersTemperature & { return p.parameters; },
            nb::rv_policy::reference_internal);
    detail::BindRecordPrinting(cls, "HitachiClient.Parameters");
    BindUndocumentedSettings(outputs);
    detail::BindRecordPrinting(outputs, "HitachiClient.Parameters.Outputs");
    BindUndocumentedSettings(temperature);
    detail::BindRecordPrinting(temperature, "HitachiClient.Parameters.Parameters");
}

void BindResults(nb::class_<HitachiClientResult> &cls, nb::class_<HitachiClientResultResult> &inner) {
    using R = HitachiClientResult;
    // These getters return by value. Each read of `result` makes a new inner object, independent
    // of the outer one, so code that reads several fields should keep the inner object instead of
    // fetching it again and copying every vector each time.
    cls.def_prop_ro("status", [](const R &r) { return r.status; })
        .def_prop_ro("message", [](const R &r) { return r.message; })
        .def_prop_ro("job_id", [](const R &r) { return r.job_id; })
        .def_prop_ro("result", [](const R &r) { return HitachiClientResultResult(r.result); });
    detail::BindRecordPrinting(cls, "HitachiClient.Result");

    using I = HitachiClientResultResult;
    // For `energies`, nb::find(&r) looks up the Python object that already wraps r, and this is
    // passed along with the vector that lives inside it. That works only because r is a reference
    // to the wrapped instance; a by-value parameter would have no such object.
    inner
        .def_prop_ro("execution_time", [](const I &r) { return NanosecondsToTimedelta(r.execution_time); },
                     nb::sig("def (self) -> datetime.timedelta"))
        .def_prop_ro(
            "energies", [](const I &r) { return detail::VectorToNdarray<double>(r.energies, nb::find(&r)); },
            nb::sig("def (self) -> numpy.ndarray[dtype=float64, writable=False]"))
        .def_prop_ro("spins",
                     [](const I &r) {
                         // One inner list per solution, in the solver's order, and one (x, y,
                         // spin) tuple per variable. Two solutions of one variable at (0, 1) could
                         // read [[(0, 1, 1)], [(0, 1, -1)]]. The lists are built anew on each
                         // read.
                         nb::list outputs;
                         for (const auto &list : r.spins) {
                             nb::list spins;
                             // The cast makes the spin a Python int whatever integer type stores
                             // it.
                             for (const auto &[x, y, s] : list) spins.append(nb::make_tuple(x, y, static_cast<int>(s)));
                             outputs.append(spins);
                         }
                         return outputs;
                     },
                     nb::sig("def (self) -> list[list[tuple[int, int, int]]]"))
        .def_prop_ro("averaged_energy", [](const I &r) { return r.averaged_energy; })
        .def_prop_ro("averaged_spins",
                     [](const I &r) -> nb::object {
                         // An absent value becomes None, while a present but empty one becomes an
                         // empty list. The lambda spells out its return type because the two
                         // returns have different types.
                         if (!r.averaged_spins) return nb::none();
                         nb::list spins;
                         for (const auto &[x, y, v] : *r.averaged_spins)
                             spins.append(nb::make_tuple(x, y, static_cast<double>(v)));
                         return spins;
                     },
                     nb::sig("def (self) -> list[tuple[int, int, float]] | None"));
    detail::BindRecordPrinting(inner, "HitachiClient.Result.Result");
}

// The two solve overloads differ in the literal type of dry_run. Only the first gives it a
// default, so solve(objective) lands there, and the second needs the argument to be passed.
void BindMembers(Client &cls) {
    const auto &shared = detail::client_docs;
    detail::BindSettingsTable(cls, detail::hitachi_setting_help);
    cls.def_prop_ro(
        "parameters", [](HitachiClient &c) -> HitachiClientParameters & { return c.parameters; },
        nb::rv_policy::reference_internal, doc(shared.parameters));
    // Each form works on the call's snapshot of the client: the request's
    // warnings run Python code before the request is sent.
    cls.def(
        "solve",
        [](const HitachiClient &client, const ObjectiveArgument &objective, DryRunLiteral<false>) {
            const HitachiClient c = detail::CallSnapshot(client);
            // A named local, because *resolved.poly is read from it until the request is built.
            const detail::ResolvedObjective resolved(objective);
            // The same snapshot builds the request and sends it, so both steps see one set of
            // settings and parameters even if Python code changes the client in between.
            return c.Solve(c.BuildRequest(*resolved.poly, false));
        },
        nb::arg("objective"), nb::arg("dry_run") = false, doc(shared.solve_objective));
    cls.def(
        "solve",
        [](const HitachiClient &client, const ObjectiveArgument &objective, DryRunLiteral<true>) {
            const HitachiClient c = detail::CallSnapshot(client);
            const detail::ResolvedObjective resolved(objective);
            // Nothing is returned, so Python receives None from a dry run.
            c.SolveDryRun(*resolved.poly, false);
        },
        nb::arg("objective"), nb::arg("dry_run"), doc(shared.solve_objective_dry_run));
    cls.def_prop_ro("graph", [](const HitachiClient &c) { return c.GetGraph(); });
    detail::BindRecordPrinting(cls, "HitachiClient");
    cls.def_prop_ro("version", [](const HitachiClient &) { return std::string(HitachiClient::kVersion); },
                    doc(shared.version_held));
    cls.def_prop_ro("acceptable_degrees", [](const HitachiClient &c) { return c.GetAcceptableDegrees(); },
                    doc(shared.acceptable_degrees));
}

}  // namespace

// The base class VantrelClientBase must be registered with nanobind before this runs, since Client
// names it as its base. Each outer class is created before the ones nested in it, because it
// serves as their scope. That scope also keeps the two classes named Result apart: one is
// HitachiClient.Result, the other HitachiClient.Result.Result.
void register_hitachi_client(nb::module_ &m) {
    const auto &d = detail::hitachi_client_docs;
    Client client(m, "HitachiClient", d.client_type);
    nb::class_<HitachiClientParameters> parameters(client, "Parameters", d.parameters_type);
    nb::class_<HitachiClientParametersOutputs> outputs(parameters, "Outputs");
    nb::class_<HitachiClientParametersTemperature> temperature(parameters, "TemperatureParameters");
    nb::class_<HitachiClientResult> result(client, "Result", d.result_type);
    nb::class_<HitachiClientResultResult> inner(result, "Result");

    BindParameters(parameters, outputs, temperature);
    BindResults(result, inner);
    detail::BindConnectionInit(client);
    BindMembers(client);
}

}  // namespace vantrel
