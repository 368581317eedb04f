// Result.GraphConversion with its ChainBreakFractions.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/ndarray.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/vector.h>

#include <cstdint>
#include <string>

#include "libzel/format.hpp"
#include "libzel/poly/format_poly.hpp"
#include "libzel/result/graph_conversion.hpp"
#include "operators/sequence.hpp"
#include "result/flat_list.hpp"
#include "result/pretty.hpp"
#include "result/result_bindings.hpp"
#include "result/result_docs.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::GraphConversion;
using ChainArray = nb::ndarray<nb::numpy, const std::uint32_t, nb::ndim<1>>;

// Read-only arrays over the chains' own storage; each keeps `self` alive.
nb::list ChainsToArrays(nb::handle self) {
    // Takes the Python object instead of a plain reference because each array made below needs
    // `self` as its owner; the record is read through it without a copy.
    const auto &g = nb::cast<const GraphConversion &>(self);
    nb::list arrays;
    for (const auto &chain : *g.chains()) {
        // One dimension with the chain's length: a chain of three variables gives shape (3,), an
        // empty chain an array of length 0.
        std::size_t shape[1] = {chain.size()};
        arrays.append(nb::cast(ChainArray(chain.data(), 1, shape, self)));
    }
    return arrays;
}

// The edges as tuples in the graph's own order, for the repr and str texts. The src_graph property
// and the pretty form read the graph themselves.
nb::list Edges(const GraphConversion &g) {
    nb::list edges;
    for (const auto &[a, b] : *g.src_graph()) edges.append(nb::make_tuple(a, b));
    return edges;
}

// The text behind __repr__ and __str__. Every member is first made a Python object, so the format
// spec decides between Python's repr() with {:r} and str() with {}.
std::string GraphConversionText(nb::handle self, bool repr) {
    const auto &g = nb::cast<const GraphConversion &>(self);
    nb::object edges = Edges(g), graph = nb::cast(g.dst_graph()), chains = ChainsToArrays(self);
    // The poly and the two lists below are copied, and nanobind moves each temporary into a new
    // Python object that owns it. These objects live only for this call.
    nb::object poly = nb::cast(libzel::Poly(*g.poly()));
    nb::object values = nb::cast(libzel::ValuesList(g.values_list()));
    nb::object fractions = nb::cast(libzel::ChainBreakFractionList(g.chain_break_fractions()));
    nb::object count = nb::int_(g.num_variables());
    // Both formats take the same seven arguments in the same order, so a change to one has to be
    // made in the other. Doubled braces print as single ones, and the line break after
    // "values_list" is part of the text.
    if (repr) {
        return libzel::Format(
            "GraphConversion({{\"src_graph\": {:r}, \"dst_graph\": {:r}, \"chains\": {:r}, \"poly\": {:r}, "
            "\"values_list\":\n"
            "                 {:r}, \"chain_break_fractions\": {:r}, \"num_variables\": {:r}}})",
            nb::handle(edges), nb::handle(graph), nb::handle(chains), nb::handle(poly), nb::handle(values),
            nb::handle(fractions), nb::handle(count));
    }
    // str() reaches only the outer objects: a Python list still shows its own elements by repr().
    return libzel::Format(
        "{{\"src_graph\": {}, \"dst_graph\": {}, \"chains\": {}, \"poly\": {}, "
        "\"values_list\":\n"
        "                 {}, \"chain_break_fractions\": {}, \"num_variables\": {}}}",
        nb::handle(edges), nb::handle(graph), nb::handle(chains), nb::handle(poly), nb::handle(values),
        nb::handle(fractions), nb::handle(count));
}

// Writes piece by piece to the IPython printer, which chooses the line breaks. Groups nest, so
// each Close has to come before that of the group around it.
void PrettyPrintGraphConversion(const GraphConversion &g, nb::handle printer, bool cycle) {
    PrettyPrinter p(printer);
    if (cycle) {
        p.Text("GraphConversion(...)");
        return;
    }
    nb::object group = p.Open("GraphConversion({", "})");
    p.BreakableEmpty();

    p.Text("\"src_graph\": ");
    nb::object edges = p.Open("{", "}");
    p.BreakableEmpty();
    // The loop has no index, so this flag keeps the comma from coming before the first edge.
    bool first = true;
    for (const auto &[a, b] : *g.src_graph()) {
        if (!first) p.Comma();
        first = false;
        // An edge between 0 and 1 prints as "(0, 1)", in one piece that the printer cannot break.
        p.Text(nb::cast<std::string>(nb::str(nb::make_tuple(a, b))));
    }
    p.BreakableEmpty();
    PrettyPrinter::Close(edges);

    p.Comma();
    p.Text("\"dst_graph\": ");
    p.Nested(nb::cast(g.dst_graph()));
    p.Comma();
    p.Text("\"chains\": ");
    nb::object outer = p.Open("[", "]");
    p.BreakableEmpty();
    // The edge loop has cleared the flag; without this reset the first chain would be printed
    // after a comma.
    first = true;
    for (const auto &chain : *g.chains()) {
        if (!first) p.Comma();
        first = false;
        nb::object inner = p.Open("[", "]");
        p.BreakableEmpty();
        // Prints the numbers directly instead of through numpy arrays: a chain of 3 and 7 reads
        // [3, 7], and an empty one is only the brackets.
        for (std::size_t i = 0; i < chain.size(); ++i) {
            if (i) p.Comma();
            p.Text(libzel::Format("{}", chain[i]));
        }
        p.BreakableEmpty();
        PrettyPrinter::Close(inner);
    }
    p.BreakableEmpty();
    PrettyPrinter::Close(outer);

    p.Comma();
    // The comma is already in the text, so a plain Breakable follows where other members use
    // Comma.
    p.Text(libzel::Format("\"poly\": {:r},", *g.poly()));
    p.Breakable();
    p.Text("\"values_list\": ");
    // Nested calls a Python method, so the list has to be a Python object; the temporary copy is
    // owned by that object.
    p.Nested(nb::cast(libzel::ValuesList(g.values_list())));
    p.Comma();
    p.Text("\"chain_break_fractions\": ");
    p.Nested(nb::cast(libzel::ChainBreakFractionList(g.chain_break_fractions())));
    p.Comma();
    p.Text(libzel::Format("\"num_variables\": {}", g.num_variables()));
    p.BreakableEmpty();
    PrettyPrinter::Close(group);
}

}  // namespace

// Binds the class inside Result, and ChainBreakFractions inside the class itself. The "float"
// passed along is only the element type shown in the signatures of __getitem__ and __next__.
void BindGraphConversion(nb::handle result_class) {
    const GraphConversionDocs &d = graph_conversion_docs;
    nb::class_<GraphConversion> cls(result_class, "GraphConversion",
                                    "Graph embedding conversion details used during solving.");
    BindFlatList<libzel::ChainBreakFractionList>(cls, "ChainBreakFractions", "List-like view of chain break fractions.",
                                                 "float");
    // The lambda's deduced return type makes this a copy, so changing the value in Python leaves
    // the record as it was.
    cls.def_prop_ro(
           "src_graph", [](const GraphConversion &g) { return *g.src_graph(); }, doc(d.src_graph))
        .def_prop_ro(
            "dst_graph", [](const GraphConversion &g) { return g.dst_graph(); }, doc(d.dst_graph))
        .def_prop_ro("chains", &ChainsToArrays,
                     nb::sig("def chains(self) -> list[numpy.ndarray[dtype=uint32, writable=False]]"), doc(d.chains))
        .def_prop_ro(
            "poly", [](const GraphConversion &g) -> const libzel::Poly & { return *g.poly(); },
            nb::rv_policy::reference_internal, doc(d.poly))
        .def_prop_ro(
            "values_list", [](const GraphConversion &g) -> const libzel::ValuesList & { return g.values_list(); },
            nb::rv_policy::reference_internal, doc(d.values_list))
        .def_prop_ro(
            "chain_break_fractions",
            [](const GraphConversion &g) -> const libzel::ChainBreakFractionList & {
                // The reference return type written out above matters: with a deduced one the
                // lambda would return a copy. The list stays inside the record, which
                // reference_internal keeps alive as long as Python holds the list.
                return g.chain_break_fractions();
            },
            nb::rv_policy::reference_internal, doc(d.chain_break_fractions))
        .def_prop_ro("num_variables", &GraphConversion::num_variables, doc(d.num_variables))
        .def("__repr__", [](nb::handle self) { return GraphConversionText(self, true); }, nb::sig("def __repr__(self) -> str"))
        .def("__str__", [](nb::handle self) { return GraphConversionText(self, false); }, nb::sig("def __str__(self) -> str"))
        .def("_repr_pretty_", &PrettyPrintGraphConversion);
}

}  // namespace vantrel::detail
