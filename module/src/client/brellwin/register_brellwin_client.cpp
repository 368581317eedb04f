// BrellwinClient with its nested Parameters, Parameters.Outputs, Result,
// Result.ExecutionTime and Result.ExecutionParameters.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "client/brellwin/brellwin_docs.hpp"
#include "client/call_snapshot.hpp"
#include "client/client_docs.hpp"
#include "client/connection_init.hpp"
#include "client/record_conversions.hpp"
#include "client/record_printing.hpp"
#include "client/settings_binder.hpp"
#include "client/solve_forms.hpp"
#include "libzel/client/brellwin/brellwin_format.hpp"
#include "registration.hpp"
#include "result/timedelta.hpp"

namespace nb = nanobind;

namespace vantrel {
namespace {

using libzel::BrellwinClient;
using libzel::BrellwinClientParameters;
using libzel::BrellwinClientParametersOutputs;
using libzel::BrellwinClientResult;
using ExecutionTime = libzel::BrellwinClientResultExecutionTime;
using ExecutionParameters = libzel::BrellwinClientResultExecutionParameters;

// BuildRequest is a member here and takes the settings from the client itself. The request is a
// temporary that lives until the whole expression ends, so it stays valid throughout Solve.
BrellwinClientResult SolveRequest(const BrellwinClient &client, const libzel::Poly &objective,
                                  const libzel::ConstraintList &constraints) {
    return client.Solve(client.BuildRequest(objective, constraints, false));
}

// Durations are converted when a property is read, so the C++ record keeps its own units and each
// read gives new timedelta objects.
void BindExecutionTime(nb::class_<ExecutionTime> &cls) {
    cls.def_prop_ro("annealing_time", [](const ExecutionTime &t) { return detail::ToTimedelta(t.annealing_time); },
                    nb::sig("def (self) -> datetime.timedelta"))
        .def_prop_ro("queue_time", [](const ExecutionTime &t) { return detail::ToTimedelta(t.queue_time); },
                     nb::sig("def (self) -> datetime.timedelta"))
        .def_prop_ro("cpu_time", [](const ExecutionTime &t) { return detail::ToTimedelta(t.cpu_time); },
                     nb::sig("def (self) -> datetime.timedelta"))
        .def_prop_ro(
            "time_stamps",
            [](const ExecutionTime &t) {
                // A fresh list on each read: three stamps give three timedelta objects, no stamps
                // give an empty list, and edits to the list don't reach the record.
                nb::list stamps;
                for (const auto stamp : t.time_stamps) stamps.append(detail::ToTimedelta(stamp));
                return stamps;
            },
            nb::sig("def (self) -> list[datetime.timedelta]"));
    detail::BindRecordPrinting(cls, "BrellwinClient.Result.ExecutionTime");
}

// penalty_multipliers is a view over the vector inside the record, not a copy. nb::find gives the
// Python object that wraps the record, and the array holds it as its owner. That record is itself
// a part of a Result and keeps it alive, so the array stays valid even when Python has dropped
// both names.
void BindExecutionParameters(nb::class_<ExecutionParameters> &cls) {
    cls.def_prop_ro("num_gpus", [](const ExecutionParameters &p) { return p.num_gpus; })
        .def_prop_ro("timeout", [](const ExecutionParameters &p) { return detail::WholeDurationToPython(p.timeout); },
                     nb::sig("def (self) -> datetime.timedelta"))
        .def_prop_ro("num_iterations", [](const ExecutionParameters &p) { return p.num_iterations; })
        .def_prop_ro("penalty_calibration", [](const ExecutionParameters &p) { return p.penalty_calibration; })
        .def_prop_ro(
            "penalty_multipliers",
            [](const ExecutionParameters &p) { return detail::VectorToNdarray(p.penalty_multipliers, nb::find(&p)); },
            nb::sig("def (self) -> numpy.ndarray[dtype=float64, writable=False]"))
        .def_prop_ro("version", [](const ExecutionParameters &p) { return p.version; });
    detail::BindRecordPrinting(cls, "BrellwinClient.Result.ExecutionParameters");
}

void BindResult(nb::class_<BrellwinClientResult> &cls) {
    // Hands out the record inside the result without copying it, and the result stays alive as
    // long as the record is held. The getter takes a non-const reference because the policy refers
    // to the member itself.
    cls.def_prop_ro(
           "execution_time", [](BrellwinClientResult &r) -> ExecutionTime & { return r.execution_time; },
           nb::rv_policy::reference_internal)
        .def_prop_ro(
            "energies", [](const BrellwinClientResult &r) { return detail::VectorToNdarray(r.energies, nb::find(&r)); },
            nb::sig("def (self) -> numpy.ndarray[dtype=float64, writable=False]"))
        .def_prop_ro(
            "spins",
            [](const BrellwinClientResult &r) {
                // The rows are plain vectors with no Python object of their own, so the result
                // that contains them is the owner. With three rows the list holds three arrays,
                // and any one of them is enough to keep the whole result alive.
                const nb::handle owner = nb::find(&r);
                nb::list rows;
                for (const auto &row : r.spins) rows.append(nb::cast(detail::VectorToNdarray(row, owner)));
                return rows;
            },
            nb::sig("def (self) -> list[numpy.ndarray[dtype=int8, writable=False]]"))
        .def_prop_ro(
            "feasibilities",
            [](const BrellwinClientResult &r) {
                // One byte per flag: the buffer is a NumPy bool array as it is.
                const std::size_t shape[1] = {r.feasibilities.size()};
                // The const element type makes the NumPy array read-only. Five flags give the
                // shape (5,). The shape array is a local, which is fine because nanobind copies
                // it, but the data is not copied and depends on the owner passed last.
                return nb::ndarray<nb::numpy, const bool, nb::ndim<1>>(r.feasibilities.data(), 1, shape,
                                                                       nb::find(&r));
            },
            nb::sig("def (self) -> numpy.ndarray[dtype=bool, writable=False]"))
        .def_prop_ro(
            "execution_parameters",
            [](BrellwinClientResult &r) -> ExecutionParameters & { return r.execution_parameters; },
            nb::rv_policy::reference_internal)
        .def_prop_ro("message", [](const BrellwinClientResult &r) { return r.message; });
    detail::BindRecordPrinting(cls, "BrellwinClient.Result");
}

void BindSettings(nb::class_<BrellwinClient, libzel::VantrelClientBase> &cls) {
    const auto &shared = detail::client_docs;
    detail::BindSettingsTable(cls, detail::brellwin_setting_help);
    // A reference into the client, so assignments through it change the settings that later
    // requests use, and the client outlives the returned object.
    cls.def_prop_ro(
        "parameters", [](BrellwinClient &c) -> BrellwinClientParameters & { return c.parameters; },
        nb::rv_policy::reference_internal, doc(shared.parameters));
    // The snapshot fixes the settings for the whole query, so a write from another thread can't
    // change the address or token halfway through.
    cls.def_prop_ro(
        "version", [](const BrellwinClient &c) { return detail::CallSnapshot(c).GetVersion(); },
        doc(shared.version_fetched));
    cls.def_prop_ro("acceptable_degrees", [](const BrellwinClient &c) { return c.GetAcceptableDegrees(); },
                    doc(shared.acceptable_degrees));
}

void BindSolve(nb::class_<BrellwinClient, libzel::VantrelClientBase> &cls) {
    const auto &d = detail::client_docs;
    // Texts are matched to the solve forms by position: objective, objective with dry run,
    // constraint, then both. All four come from the shared set, while the other engine client
    // replaces three of them.
    detail::BindSolveForms(
        cls, {d.solve_objective, d.solve_objective_dry_run, d.solve_constraint, d.solve_objective_constraint},
        &SolveRequest);
}

}  // namespace

// The base class VantrelClientBase has to be registered before this is called. Parents are created
// before the classes nested in them, since each takes its parent as scope: Outputs needs
// Parameters, and the two execution records need Result.
void register_brellwin_client(nb::module_ &m) {
    const auto &d = detail::brellwin_client_docs;
    nb::class_<BrellwinClient, libzel::VantrelClientBase> client(m, "BrellwinClient", d.client_type);
    nb::class_<BrellwinClientParameters> parameters(client, "Parameters", d.parameters_type);
    nb::class_<BrellwinClientParametersOutputs> outputs(parameters, "Outputs");
    nb::class_<BrellwinClientResult> result(client, "Result", d.result_type);
    nb::class_<ExecutionTime> execution_time(result, "ExecutionTime");
    nb::class_<ExecutionParameters> execution_parameters(result, "ExecutionParameters");

    // Outputs has its own settings table, separate from that of Parameters. The innermost class is
    // filled first, then Parameters, the result records and finally the client.
    detail::BindSettingsTable(outputs, detail::brellwin_output_help);
    detail::BindRecordPrinting(outputs, "BrellwinClient.Parameters.Outputs");
    detail::BindSettingsTable(parameters, detail::brellwin_parameter_help);
    // Together with the parameters property of the client this gives a chain of references:
    // client.parameters.outputs refers to memory inside the client, and each object keeps the one
    // above it alive. A getter that returned a copy would lose writes such as
    // client.parameters.outputs.sort.
    parameters.def_prop_ro(
        "outputs", [](BrellwinClientParameters &p) -> BrellwinClientParametersOutputs & { return p.outputs; },
        nb::rv_policy::reference_internal);
    detail::BindRecordPrinting(parameters, "BrellwinClient.Parameters");
    BindExecutionTime(execution_time);
    BindExecutionParameters(execution_parameters);
    BindResult(result);

    detail::BindConnectionInit(client);
    BindSettings(client);
    BindSolve(client);
    detail::BindRecordPrinting(client, "BrellwinClient");
}

}  // namespace vantrel
