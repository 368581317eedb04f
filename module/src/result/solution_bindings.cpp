// The Python class Result.Solution.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "libzel/format.hpp"
#include "libzel/result/solution.hpp"
#include "operators/sequence.hpp"
#include "result/pretty.hpp"
#include "result/result_bindings.hpp"
#include "result/result_docs.hpp"
#include "result/timedelta.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::Solution;

// The texts show copies: printing leaves the caches of the solution's own values unbuilt.
std::string Text(const Solution &s, bool repr) {
    // The copy belongs to a temporary Python object and is released when the text is done.
    nb::object values = nb::cast(libzel::Values(s.values));
    nb::object time = ToTimedelta(s.time);
    // Only values and time differ between the two texts, by repr or str; feasible and objective
    // are C++ values and print the same in both.
    if (repr) {
        return libzel::Format("Solution({{\"values\": {:r}, \"feasible\": {}, \"objective\": {}, \"time\": {:r}}})",
                              nb::handle(values), s.feasible, s.objective, nb::handle(time));
    }
    return libzel::Format("{{\"values\": {}, \"feasible\": {}, \"objective\": {}, \"time\": {}}}", nb::handle(values),
                          s.feasible, s.objective, nb::handle(time));
}

void PrettyPrintSolution(const Solution &s, nb::handle printer, bool cycle) {
    PrettyPrinter p(printer);
    // Leaves before Open, so there is no group to close.
    if (cycle) {
        p.Text("Solution(...)");
        return;
    }
    nb::object group = p.Open("Solution({", "})");
    p.BreakableEmpty();
    p.Text("\"values\": ");
    // Prints a copy for the same reason as Text does.
    p.Nested(nb::cast(libzel::Values(s.values)));
    p.Comma();
    p.Text(libzel::Format("\"feasible\": {},", s.feasible));
    p.Breakable();
    p.Text(libzel::Format("\"objective\": {},", s.objective));
    p.Breakable();
    // The last entry carries no comma, unlike those above.
    p.Text(libzel::Format("\"time\": {:r}", nb::handle(ToTimedelta(s.time))));
    p.BreakableEmpty();
    PrettyPrinter::Close(group);
}

}  // namespace

// Solution is bound read-only. values returns a reference into the Solution, and
// reference_internal keeps the Solution alive while Python holds it, so caches built through it
// stay with the Solution. time is converted to a new timedelta at each read.
void BindSolution(nb::handle result_class) {
    const SolutionDocs &d = solution_docs;
    nb::class_<Solution>(result_class, "Solution", "Single solution entry in :class:`~vantrel.Result`.")
        .def_prop_ro(
            "values", [](const Solution &s) -> const libzel::Values & { return s.values; },
            nb::rv_policy::reference_internal, doc(d.values))
        .def_prop_ro("feasible", [](const Solution &s) { return s.feasible; }, doc(d.feasible))
        .def_prop_ro("objective", [](const Solution &s) { return s.objective; }, doc(d.objective))
        .def_prop_ro(
            "time", [](const Solution &s) { return ToTimedelta(s.time); },
            nb::sig("def time(self) -> datetime.timedelta"), doc(d.time))
        .def("__repr__", [](const Solution &s) { return Text(s, true); })
        .def("__str__", [](const Solution &s) { return Text(s, false); })
        .def("_repr_pretty_", &PrettyPrintSolution);
}

}  // namespace vantrel::detail
