/*
 * Renders a graph view as JSON-like text, optionally wrapped in "Graph(...)". FormatGraph writes
 * the fixed keys and hands each list to WriteList, which calls WriteElement for each entry; the
 * overload chosen by the entry's type writes a bare number, an "(a, b)" pair or a nested list.
 */
#include "libzel/graph/format_graph.hpp"

#include <iterator>

#include "libzel/format.hpp"

namespace libzel {
namespace {

using Out = std::back_insert_iterator<std::string>;

void WriteElement(Out out, std::uint32_t id) { fmt::format_to(out, "{}", id); }
void WriteElement(Out out, const GraphEdge &edge) { fmt::format_to(out, "({}, {})", edge.first, edge.second); }
// Declared ahead of WriteList because the two call each other when a list holds lists.
template <typename T>
void WriteElement(Out out, std::span<const T> list);

template <typename T>
void WriteList(Out out, std::span<const T> list) {
    *out++ = '[';
    for (std::size_t k = 0; k < list.size(); ++k) {
        if (k > 0) fmt::format_to(out, ", ");
        WriteElement(out, list[k]);
    }
    *out++ = ']';
}

template <typename T>
void WriteElement(Out out, std::span<const T> list) {
    WriteList(out, list);
}

}  // namespace

std::string FormatGraph(PhysicalGraphView graph, bool repr) {
    std::string text;
    Out out(text);
    if (repr) fmt::format_to(out, "Graph(");
    // Doubled braces are fmt's escape for one literal brace.
    fmt::format_to(out, "{{\"type\": {}, \"shape\": ", graph.type);
    WriteList(out, graph.shape);
    fmt::format_to(out, ", \"nodes\": ");
    WriteList(out, graph.nodes);
    fmt::format_to(out, ", \"edges\": ");
    WriteList(out, graph.edges);
    fmt::format_to(out, ", \"adjacency\": ");
    WriteList(out, graph.adjacency);
    fmt::format_to(out, "}}");
    if (repr) fmt::format_to(out, ")");
    return text;
}

}  // namespace libzel
