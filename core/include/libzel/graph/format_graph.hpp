// The text forms of a hardware graph: every element written, no truncation.
#pragma once

#include <string>

#include "libzel/graph/physical_graph.hpp"

namespace libzel {

// {"type": Chimera, "shape": [...], "nodes": [...], "edges": [(0, 4), ...],
// "adjacency": [[...], ...]}; with `repr` wrapped in "Graph(" and ")".
std::string FormatGraph(PhysicalGraphView graph, bool repr);

}  // namespace libzel
