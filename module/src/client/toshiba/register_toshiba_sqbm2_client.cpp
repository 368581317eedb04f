// ToshibaSQBM2Client with its nested Parameters, Solution, Result and the
// enumeration Solver.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/variant.h>
#include <nanobind/stl/vector.h>

#include <string>
#include <variant>
#include <vector>

#include "client/call_snapshot.hpp"
#include "client/client_docs.hpp"
#include "client/record_conversions.hpp"
#include "client/record_printing.hpp"
#include "client/settings_binder.hpp"
#include "client/solve_forms.hpp"
#include "client/toshiba/toshiba_sqbm2_docs.hpp"
#include "enumeration/enum_class.hpp"
#include "libzel/client/toshiba/toshiba_sqbm2_format.hpp"
#include "registration.hpp"
#include "result/timedelta.hpp"

namespace nb = nanobind;

namespace vantrel {
namespace {

using libzel::ToshibaSQBM2Client;
using libzel::ToshibaSQBM2ClientParameters;
using libzel::ToshibaSQBM2ClientResult;
using libzel::ToshibaSQBM2ClientSolution;
using libzel::ToshibaSQBM2ClientSolver;
using Client = nb::class_<ToshibaSQBM2Client, libzel::VantrelClientBase>;

nb::object SecondsToTimedelta(libzel::Seconds seconds) { return detail::ToTimedelta(seconds); }

// Makes one help row for each setting that ForEachSetting visits, so a setting added to that table
// gets its row without a change here.
void BindParameters(nb::class_<ToshibaSQBM2ClientParameters> &cls) {
    // The parameters carry no help texts of their own.
    std::vector<detail::SettingHelp> help;
    // Every row points to the same empty docstring. That object lives at namespace level, so the
    // pointers stay valid after the local vector is gone.
    libzel::ForEachSetting<libzel::ToshibaSQBM2ClientParameterValues>(
        [&](const auto &row) { help.push_back({row.name, &detail::toshiba_sqbm2_client_docs.none}); });
    detail::BindSettingsTable(cls, help);
    detail::BindRecordPrinting(cls, "ToshibaSQBM2Client.Parameters");
}

// Result is registered with Solution as its base, so these properties are also read on a Result.
// `result` hands the Python object found for `s` to the array conversion along with the vector,
// because the writable array refers to that solution. `param` returns a reference into the
// solution: writing through it changes this solution, and reference_internal keeps the solution
// alive as long as the reference is held.
void BindSolution(nb::class_<ToshibaSQBM2ClientSolution> &cls) {
    cls.def_prop_ro("value", [](const ToshibaSQBM2ClientSolution &s) { return s.value; })
        .def_prop_ro(
            "result",
            [](ToshibaSQBM2ClientSolution &s) { return detail::VectorToWritableNdarray(s.result, nb::find(&s)); },
            nb::sig("def (self) -> numpy.ndarray[dtype=float64]"))
        .def_prop_ro(
            "param", [](ToshibaSQBM2ClientSolution &s) -> ToshibaSQBM2ClientParameters & { return s.param; },
            nb::rv_policy::reference_internal)
        .def_prop_ro("count", [](const ToshibaSQBM2ClientSolution &s) { return s.count; });
    detail::BindRecordPrinting(cls, "ToshibaSQBM2Client.Solution");
}

void BindResult(nb::class_<ToshibaSQBM2ClientResult, ToshibaSQBM2ClientSolution> &cls) {
    using R = ToshibaSQBM2ClientResult;
    // Both durations leave as datetime.timedelta. The signatures are written out because the
    // lambdas return a plain nb::object, which would otherwise show as `object`.
    cls.def_prop_ro("id", [](const R &r) { return r.id; })
        .def_prop_ro("time", [](const R &r) { return SecondsToTimedelta(r.time); },
                     nb::sig("def (self) -> datetime.timedelta"))
        .def_prop_ro("wait", [](const R &r) { return SecondsToTimedelta(r.wait); },
                     nb::sig("def (self) -> datetime.timedelta"))
        .def_prop_ro("message", [](const R &r) { return r.message; })
        .def_prop_ro("runs", [](const R &r) { return r.runs; })
        .def_prop_ro(
            "others",
            [](const R &r) {
                // The solutions are copied first because the loop moves each one into a Python
                // object of its own. Each read of `others` therefore builds a new list, and
                // changing a solution in it leaves the result as it was.
                std::vector<ToshibaSQBM2ClientSolution> copies = r.others;
                nb::list list;
                for (auto &solution : copies) list.append(nb::cast(std::move(solution), nb::rv_policy::move));
                return list;
            },
            nb::sig("def (self) -> list[vantrel.ToshibaSQBM2Client.Solution]"));
    detail::BindRecordPrinting(cls, "ToshibaSQBM2Client.Result");
}

// `parameters` hands out the client's own object, so an assignment such as `client.parameters.x =
// 1` reaches the client itself. The reads after it, which may call the service, work on a snapshot
// instead.
void BindSettings(Client &cls) {
    const auto &shared = detail::client_docs;
    detail::BindSettingsTable(cls, detail::toshiba_sqbm2_setting_help);
    cls.def_prop_ro(
        "parameters", [](ToshibaSQBM2Client &c) -> ToshibaSQBM2ClientParameters & { return c.parameters; },
        nb::rv_policy::reference_internal, doc(shared.parameters));
    // Each works on the call's snapshot, which shares the version cache.
    cls.def_prop_ro(
        "version", [](const ToshibaSQBM2Client &c) { return detail::CallSnapshot(c).GetVersion(); },
        doc(shared.version_fetched));
    cls.def_prop_ro(
        "acceptable_degrees", [](const ToshibaSQBM2Client &c) { return detail::CallSnapshot(c).GetAcceptableDegrees(); },
        doc(shared.acceptable_degrees));
    cls.def("health_check", [](const ToshibaSQBM2Client &c) { return detail::CallSnapshot(c).HealthCheck(); });
}

// Serves the three forms that are not dry runs; the dry-run forms call SolveDryRun on the client
// directly. It takes three arguments, so it fits only a client without an objective road of its
// own: for one with such a road, BindSolveForms would call it with two arguments and fail to
// compile.
ToshibaSQBM2ClientResult Solve(const ToshibaSQBM2Client &c, const libzel::Poly &objective,
                               const libzel::ConstraintList &constraints) {
    return c.Solve(objective, constraints, false);
}

void BindSolve(Client &cls) {
    const auto &d = detail::client_docs;
    // The texts are matched by position to the members of SolveFormDocs. Four texts serve six
    // forms: the last two are each used by the real form and by its dry run.
    detail::BindSolveForms(
        cls, {d.solve_objective, d.solve_objective_dry_run, d.solve_constraint, d.solve_objective_constraint}, &Solve);
}

}  // namespace

void register_toshiba_sqbm2_client(nb::module_ &m) {
    const auto &d = detail::toshiba_sqbm2_client_docs;
    Client client(m, "ToshibaSQBM2Client", d.client_type);
    // The client is the scope of the nested classes, so it is created first. Solution has to be
    // registered before Result, which names it as its base.
    nb::class_<ToshibaSQBM2ClientParameters> parameters(client, "Parameters", d.parameters_type);
    nb::class_<ToshibaSQBM2ClientSolution> solution(client, "Solution");
    nb::class_<ToshibaSQBM2ClientResult, ToshibaSQBM2ClientSolution> result(client, "Result", d.result_type);

    BindParameters(parameters);
    BindSolution(solution);
    BindResult(result);
    detail::BindEnum(client, EnumDocs<ToshibaSQBM2ClientSolver>{}, "Solver");

    // Overloads are tried in order of definition, so a call without arguments ends here and runs
    // none of the setters below.
    client.def(nb::init<>());
    client.def(
        "__init__",
        [](ToshibaSQBM2Client *self, const std::string &token, const std::string &url,
           const std::optional<std::string> &proxy) {
            // nanobind provides raw storage for `self`, so the client is constructed in place
            // before any setter can run on it.
            new (self) ToshibaSQBM2Client();
            try {
                self->token.Set(token);
                // An empty url keeps the one that the default constructor set, while token and
                // proxy are always passed on, proxy also when it is None.
                if (!url.empty()) self->url.Set(url);
                self->proxy.Set(proxy);
            } catch (...) {
                // nanobind does not destroy an object whose `__init__` failed, so the constructed
                // client is destroyed here before the error goes on to Python. Without this its
                // members would leak.
                self->~ToshibaSQBM2Client();
                throw;
            }
        },
        nb::arg("token") = "", nb::arg("url") = "", nb::arg("proxy").none() = nb::none());
    BindSettings(client);
    BindSolve(client);
    detail::BindRecordPrinting(client, "ToshibaSQBM2Client");
}

}  // namespace vantrel
