// The six forms of a client's own `solve`: an objective, a constraint
// argument, or both, each with dry_run False (solve and return the result)
// or True (build the request, write its copy and return None).
#pragma once

#include <nanobind/nanobind.h>

#include "client/call_snapshot.hpp"
#include "client/solve_operands.hpp"
#include "docstring/docstring.hpp"
#include "libzel/constraint/constraint_list.hpp"
#include "libzel/poly/poly.hpp"
#include "model/model_arguments.hpp"
#include "solve/solve_arguments.hpp"

namespace vantrel::detail {

// The help of each form, by the parameters it describes.
struct SolveFormDocs {
    const docstring &objective;
    const docstring &objective_dry_run;
    const docstring &constraint;
    const docstring &objective_constraint;
};

template <typename Client>
concept HasObjectiveRoad = requires(const Client &c, const libzel::Poly &p) {
    c.SolveObjective(p);
    c.SolveObjectiveDryRun(p);
};

// `solve(client, objective, constraints)` returns the result; a dry run calls
// the client's SolveDryRun with the model checks on. Each form works on the
// call's snapshot of the client. A client with a road of
// its own for an objective alone (SolveObjective, SolveObjectiveDryRun) takes
// the objective-only forms there, `solve(client, objective)` for the real one.
template <typename Client, typename... Extra, typename Solve>
void BindSolveForms(nanobind::class_<Client, Extra...> &cls, const SolveFormDocs &docs, Solve solve) {
    namespace nb = nanobind;
    using libzel::ConstraintList;
    using libzel::Poly;
    cls.def(
        "solve",
        [solve](const Client &client, const ObjectiveArgument &objective, DryRunLiteral<false>) {
            const Client c = CallSnapshot(client);
            if constexpr (HasObjectiveRoad<Client>) {
                return solve(c, *ResolvedObjective(objective).poly);
            } else {
                return solve(c, *ResolvedObjective(objective).poly, ConstraintList{});
            }
        },
        nb::arg("objective"), nb::arg("dry_run") = false, doc(docs.objective));
    cls.def(
        "solve",
        [solve](const Client &client, const ConstraintArgument &constraint, DryRunLiteral<false>) {
            const Client c = CallSnapshot(client);
            return solve(c, Poly(), *ResolvedConstraints(constraint).list);
        },
        nb::arg("constraint"), nb::arg("dry_run") = false, doc(docs.constraint));
    cls.def(
        "solve",
        [solve](const Client &client, const ObjectiveArgument &objective, const ConstraintArgument &constraint,
                DryRunLiteral<false>) {
            const Client c = CallSnapshot(client);
            const ResolvedObjective resolved(objective);
            return solve(c, *resolved.poly, *ResolvedConstraints(constraint).list);
        },
        nb::arg("objective"), nb::arg("constraint"), nb::arg("dry_run") = false, doc(docs.objective_constraint));
    cls.def(
        "solve",
        [](const Client &client, const ObjectiveArgument &objective, DryRunLiteral<true>) {
            const Client c = CallSnapshot(client);
            if constexpr (HasObjectiveRoad<Client>) {
                c.SolveObjectiveDryRun(*ResolvedObjective(objective).poly);
            } else {
                c.SolveDryRun(*ResolvedObjective(objective).poly, ConstraintList{}, false);
            }
        },
        nb::arg("objective"), nb::arg("dry_run"), doc(docs.objective_dry_run));
    cls.def(
        "solve",
        [](const Client &client, const ConstraintArgument &constraint, DryRunLiteral<true>) {
            const Client c = CallSnapshot(client);
            c.SolveDryRun(Poly(), *ResolvedConstraints(constraint).list, false);
        },
        nb::arg("constraint"), nb::arg("dry_run"), doc(docs.constraint));
    cls.def(
        "solve",
        [](const Client &client, const ObjectiveArgument &objective, const ConstraintArgument &constraint,
           DryRunLiteral<true>) {
            const Client c = CallSnapshot(client);
            const ResolvedObjective resolved(objective);
            c.SolveDryRun(*resolved.poly, *ResolvedConstraints(constraint).list, false);
        },
        nb::arg("objective"), nb::arg("constraint"), nb::arg("dry_run"), doc(docs.objective_constraint));
}

}  // namespace vantrel::detail
