// Graph: a copy of a hardware graph's view, read through new Python objects
// on every access.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include "docstring/docstring.hpp"
#include "graph/graph_bindings.hpp"
#include "graph/graph_docs.hpp"
#include "libzel/format.hpp"
#include "libzel/graph/format_graph.hpp"
#include "libzel/graph/physical_graph.hpp"
#include "result/pretty.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::PhysicalGraphView;

// Gives Python a read-only Graph class over the core's graph view. The properties walk the view's
// spans and build lists, with ToPython turning an id into an int and an edge into a tuple, so
// edits to a returned list never reach the graph. repr and str go to the core's formatter, while
// IPython's pretty printer is fed piece by piece through PrettyPrintGraph and PrettyList.
nb::object ToPython(std::uint32_t id) { return nb::int_(id); }
nb::object ToPython(const libzel::GraphEdge &edge) { return nb::make_tuple(edge.first, edge.second); }
// T is deduced from the span itself, so an argument has to be a std::span already; a vector would
// not convert here.
template <typename T>
nb::list ToList(std::span<const T> items) {
    nb::list list;
    for (const auto &item : items) list.append(ToPython(item));
    return list;
}
// A node without neighbours still adds an empty inner list, which keeps the positions in step with
// the view's adjacency.
nb::list AdjacencyList(const PhysicalGraphView &g) {
    nb::list list;
    for (auto neighbours : g.adjacency) list.append(ToList(neighbours));
    return list;
}

std::string ElementText(std::uint32_t id) { return libzel::Format("{}", id); }
std::string ElementText(const libzel::GraphEdge &edge) { return libzel::Format("({}, {})", edge.first, edge.second); }

// Adjacency is a span of spans, so T is then a span too and the function calls itself: two nodes
// give one outer bracket group holding two inner ones.
template <typename T>
void PrettyList(const PrettyPrinter &p, std::span<const T> items) {
    nb::object group = p.Open("[", "]");
    p.BreakableEmpty();
    for (std::size_t k = 0; k < items.size(); ++k) {
        // The comma comes before each element but the first: three elements get two commas, an
        // empty list none.
        if (k > 0) p.Comma();
        if constexpr (std::is_same_v<T, std::span<const std::uint32_t>>) {
            PrettyList(p, items[k]);
        } else {
            p.Text(ElementText(items[k]));
        }
    }
    p.BreakableEmpty();
    PrettyPrinter::Close(group);
}

void PrettyPrintGraph(const PhysicalGraphView &g, nb::handle printer, bool cycle) {
    PrettyPrinter p(printer);
    // IPython sets cycle when this object is already being printed further up; the short text ends
    // the recursion.
    if (cycle) {
        p.Text("Graph(...)");
        return;
    }
    nb::object group = p.Open("Graph({", "})");
    p.BreakableEmpty();
    p.Text(libzel::Format("\"type\": {},", g.type));
    p.Breakable();
    p.Text("\"shape\": ");
    PrettyList(p, g.shape);
    p.Comma();
    p.Text("\"nodes\": ");
    PrettyList(p, g.nodes);
    p.Comma();
    p.Text("\"edges\": ");
    PrettyList(p, g.edges);
    p.Comma();
    p.Text("\"adjacency\": ");
    PrettyList(p, g.adjacency);
    p.BreakableEmpty();
    PrettyPrinter::Close(group);
}

}  // namespace

void BindGraphClass(nb::module_ &m) {
    // No constructor is bound, so Python code cannot create a Graph itself. The written signatures
    // give element types that a plain nb::list return would leave out.
    nb::class_<PhysicalGraphView>(m, "Graph", "Physical graph information used by graph-embedding solvers.")
        .def_prop_ro(
            "type", [](const PhysicalGraphView &g) { return libzel::Format("{}", g.type); }, doc(graph_docs.type))
        .def_prop_ro(
            "shape", [](const PhysicalGraphView &g) { return ToList(g.shape); },
            nb::sig("def shape(self) -> list[int]"), doc(graph_docs.shape))
        .def_prop_ro(
            "nodes", [](const PhysicalGraphView &g) { return ToList(g.nodes); },
            nb::sig("def nodes(self) -> list[int]"), doc(graph_docs.nodes))
        .def_prop_ro(
            "edges", [](const PhysicalGraphView &g) { return ToList(g.edges); },
            nb::sig("def edges(self) -> list[tuple[int, int]]"), doc(graph_docs.edges))
        .def_prop_ro("adjacency", &AdjacencyList, nb::sig("def adjacency(self) -> list[list[int]]"),
                     doc(graph_docs.adjacency))
        .def("__repr__", [](const PhysicalGraphView &g) { return libzel::FormatGraph(g, true); })
        .def("__str__", [](const PhysicalGraphView &g) { return libzel::FormatGraph(g, false); })
        .def("_repr_pretty_", &PrettyPrintGraph, nb::sig("def _repr_pretty_(self, arg0: object, arg1: bool, /) -> None"));
}

}  // namespace vantrel::detail
