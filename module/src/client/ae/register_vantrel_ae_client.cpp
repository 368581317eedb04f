// VantrelAEClient with its nested Parameters, Result, Result.Solution and
// the enumerations Solver and Result.Solution.Status.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <string>

#include "client/ae/vantrel_ae_docs.hpp"
#include "client/call_snapshot.hpp"
#include "client/client_docs.hpp"
#include "client/connection_init.hpp"
#include "client/settings_binder.hpp"
#include "client/record_conversions.hpp"
#include "client/record_printing.hpp"
#include "client/solve_operands.hpp"
#include "enumeration/enum_class.hpp"
#include "client/solve_forms.hpp"
#include "libzel/client/ae/vantrel_ae_format.hpp"
#include "libzel/client/interruptible.hpp"
#include "libzel/process/log.hpp"
#include "registration.hpp"
#include "result/timedelta.hpp"

namespace nb = nanobind;

namespace vantrel {
namespace {

using libzel::VantrelAEClient;
using libzel::VantrelAEClientParameters;
using libzel::VantrelAEClientResult;
using libzel::VantrelAEClientResultSolution;
using libzel::VantrelAEClientSolutionStatus;
using libzel::VantrelAEClientSolver;
using Solution = VantrelAEClientResultSolution;

// strptime needs both a fraction of one to six digits and a UTC offset to match. A time part of
// "T09:30:15.25Z" gives 250000 microseconds and UTC, while "T09:30:15Z" has no fraction and raises
// ValueError.
constexpr const char *kTimestampFormat = "%Y-%m-%dT%H:%M:%S.%f%z";

// The service's ISO-8601 text as an aware datetime, parsed on every read.
nb::object ParseTimestamp(const std::string &text) {
    // The import runs on every call, but after the first one Python finds the module in its cache,
    // so a read mostly costs an attribute lookup and the parse.
    nb::object datetime = nb::module_::import_("datetime").attr("datetime");
    // The length is passed with the pointer, so the Python string covers exactly the bytes of the
    // text. A text that doesn't match the format raises ValueError, which reaches the Python code
    // that read the property.
    return detail::CastToDatetime(datetime.attr("strptime")(nb::str(text.data(), text.size()), kTimestampFormat));
}

// BindSolve hands this function to the solve binder. It turns an objective and its constraints
// into one JSON request and returns the parsed response by value, so nothing in the result points
// into the request.
VantrelAEClientResult SolveRequest(const VantrelAEClient &client, const libzel::Poly &objective,
                                   const libzel::ConstraintList &constraints) {
    // One Ctrl+C scope over the version query and the exchange.
    const libzel::SigintGuard sigint;
    // BuildRequest is static here, so the solver and the objective format are read from the client
    // and passed beside it. The document is a local that outlives the Solve call below, and the
    // guard above is destroyed after it.
    const libzel::json::MutableDocument request = VantrelAEClient::BuildRequest(
        client, client.solver.Get(), client.objective_format.Get(), objective, constraints, false);
    return client.Solve(request);
}

// The dotted name is a plain string that nothing ties to the nesting set up in
// register_vantrel_ae_client. A renamed class needs the change in both places.
void BindParameters(nb::class_<VantrelAEClientParameters> &cls) {
    detail::BindSettingsTable(cls, detail::vantrel_ae_parameter_help);
    detail::BindRecordPrinting(cls, "VantrelAEClient.Parameters");
}

void BindSolution(nb::class_<Solution> &cls) {
    const auto &d = detail::vantrel_ae_client_docs;
    // The getters capture nothing, so the reference to the texts is needed only while the class is
    // being bound. Where nb::sig is given, it replaces the signature that nanobind would derive
    // from the lambda, so it must be kept in step with what the lambda returns.
    cls.def_prop_ro("time_stamp_ms", [](const Solution &s) { return detail::ToTimedelta(s.time_stamp_ms); },
                    nb::sig("def time_stamp_ms(self, /) -> datetime.timedelta"), doc(d.time_stamp_ms))
        .def_prop_ro("objective", [](const Solution &s) { return s.objective; }, doc(d.objective))
        .def_prop_ro(
            "values",
            [](const Solution &s) {
                // The view keeps the Python object that holds this solution alive.
                return detail::VectorToNdarray<std::int8_t>(
                    s.values, nb::find(&s));
            },
            nb::sig("def values(self, /) -> numpy.ndarray[dtype=int8, writable=False]"), doc(d.values))
        .def_prop_ro("status", [](const Solution &s) { return s.status; }, doc(d.status));
    detail::BindRecordPrinting(cls, "VantrelAEClient.Result.Solution");
}

void BindResult(nb::class_<VantrelAEClientResult> &cls) {
    const auto &d = detail::vantrel_ae_client_docs;
    // Each read builds a new list, so changing the list in Python leaves the result as it was, and
    // two reads give distinct Solution objects.
    cls.def_prop_ro(
           "solutions",
           [](const VantrelAEClientResult &r) {
               // The elements are moved out below, so they must come from a copy. Moving from the
               // result itself would leave its solutions emptied for the next read.
               std::vector<Solution> copies = r.solutions;
               nb::list list;
               // With the move policy each Python object owns its Solution. An array read from its
               // values therefore keeps that one element alive and stays valid after the result is
               // gone.
               for (auto &solution : copies) list.append(nb::cast(std::move(solution), nb::rv_policy::move));
               return list;
           },
           nb::sig("def solutions(self, /) -> list[VantrelAEClient.Result.Solution]"), doc(d.solutions))
        .def_prop_ro("execution_time_ms",
                     [](const VantrelAEClientResult &r) { return detail::ToTimedelta(r.execution_time_ms); },
                     nb::sig("def execution_time_ms(self, /) -> datetime.timedelta"), doc(d.execution_time_ms))
        .def_prop_ro("queue_time_ms",
                     [](const VantrelAEClientResult &r) { return detail::ToTimedelta(r.queue_time_ms); },
                     nb::sig("def queue_time_ms(self, /) -> datetime.timedelta"), doc(d.queue_time_ms))
        .def_prop_ro("submitted_at", [](const VantrelAEClientResult &r) { return ParseTimestamp(r.submitted_at); },
                     nb::sig("def submitted_at(self, /) -> datetime.datetime"), doc(d.submitted_at))
        .def_prop_ro("started_at", [](const VantrelAEClientResult &r) { return ParseTimestamp(r.started_at); },
                     nb::sig("def started_at(self, /) -> datetime.datetime"), doc(d.started_at))
        .def_prop_ro("num_gpus", [](const VantrelAEClientResult &r) { return r.num_gpus; }, doc(d.result_num_gpus))
        .def_prop_ro("num_samplings", [](const VantrelAEClientResult &r) { return r.num_samplings; },
                     doc(d.num_samplings))
        .def_prop_ro("num_flips", [](const VantrelAEClientResult &r) { return r.num_flips; }, doc(d.num_flips))
        .def_prop_ro("warnings", [](const VantrelAEClientResult &r) { return r.warnings; },
                     nb::sig("def warnings(self, /) -> list[str]"), doc(d.warnings))
        .def_prop_ro("version", [](const VantrelAEClientResult &r) { return r.version; }, doc(d.result_version));
    detail::BindRecordPrinting(cls, "VantrelAEClient.Result");
}

void BindSettings(nb::class_<VantrelAEClient, libzel::VantrelClientBase> &cls) {
    const auto &d = detail::vantrel_ae_client_docs;
    const auto &shared = detail::client_docs;
    detail::BindSettingsTable(cls, detail::vantrel_ae_setting_help);
    // Returns a reference into the client instead of a copy, so a write to
    // client.parameters.num_gpus changes what the next request carries. The policy keeps the
    // client alive while Python holds the Parameters object.
    cls.def_prop_ro(
        "parameters", [](VantrelAEClient &c) -> VantrelAEClientParameters & { return c.parameters; },
        nb::rv_policy::reference_internal, doc(shared.parameters));
    // Goes through a snapshot because the query may wait for the service, and another thread could
    // change the settings meanwhile.
    cls.def_prop_ro(
        "version", [](const VantrelAEClient &c) { return detail::CallSnapshot(c).GetVersion(); },
        doc(shared.version_fetched));
    cls.def_prop_ro("acceptable_degrees", [](const VantrelAEClient &c) { return c.GetAcceptableDegrees(); },
                    doc(d.acceptable_degrees));
}

void BindSolve(nb::class_<VantrelAEClient, libzel::VantrelClientBase> &cls) {
    const auto &d = detail::vantrel_ae_client_docs;
    // The four texts are matched by position: objective, objective with dry run, constraint, then
    // both. They are all the same kind of help text, so swapped entries would still compile and
    // document the wrong form.
    detail::BindSolveForms(cls,
                           {d.solve_objective, d.solve_objective_dry_run, detail::client_docs.solve_constraint,
                            d.solve_objective_constraint},
                           &SolveRequest);
}

}  // namespace

// The base class VantrelClientBase must already be registered with nanobind when this runs. Every
// nested class or enumeration takes its parent as scope, so the client comes before Result, and
// Result before Solution. Members are added once these types exist.
void register_vantrel_ae_client(nb::module_ &m) {
    const auto &d = detail::vantrel_ae_client_docs;
    nb::class_<VantrelAEClient, libzel::VantrelClientBase> client(m, "VantrelAEClient", d.client_type);
    nb::class_<VantrelAEClientParameters> parameters(client, "Parameters", d.parameters_type);
    nb::class_<VantrelAEClientResult> result(client, "Result", d.result_type);
    nb::class_<Solution> solution(result, "Solution", d.solution_type);
    detail::BindEnum(solution, EnumDocs<VantrelAEClientSolutionStatus>{.type = d.status_type}, "Status");
    detail::BindEnum(client, EnumDocs<VantrelAEClientSolver>{.type = d.solver_type}, "Solver");

    BindParameters(parameters);
    BindSolution(solution);
    BindResult(result);

    detail::BindConnectionInit(client);
    BindSettings(client);
    BindSolve(client);
    detail::BindRecordPrinting(client, "VantrelAEClient");
}

}  // namespace vantrel
