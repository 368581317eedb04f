// A polynomial of degree at most two seen as a graph: one pair of variable
// ids per term, (v, v) for a linear term, in the polynomial's term order.
#pragma once

#include <vector>

#include "libzel/graph/physical_graph.hpp"

namespace libzel {

class Poly;

// std::invalid_argument for a term of degree three or more.
std::vector<GraphEdge> ToEdges(const Poly &poly);

}  // namespace libzel
