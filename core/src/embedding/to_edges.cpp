/*
 * Turns each linear or quadratic term of a polynomial into one graph edge, dropping coefficients
 * and constants and throwing on higher orders.
 */
#include "libzel/embedding/to_edges.hpp"

#include <stdexcept>

#include "libzel/poly/poly.hpp"

namespace libzel {

std::vector<GraphEdge> ToEdges(const Poly &poly) {
    std::vector<GraphEdge> edges;
    for (const auto &[key, coefficient] : poly) {
        switch (key.size()) {
            case 0:
                break;
            case 1:
                // A self-loop keeps a variable without couplings in the edge list.
                edges.emplace_back(key[0], key[0]);
                break;
            case 2:
                edges.emplace_back(key[0], key[1]);
                break;
            default:
                throw std::invalid_argument("high-order polynomial cannot be converted to graph edges");
        }
    }
    return edges;
}

}  // namespace libzel
