// Minor embedding: every variable of a quadratic problem becomes a chain of
// physical nodes of a hardware graph, and the problem is rewritten over them.
//
// Invariants:
// 1. After a successful search the chain list has exactly one chain per
//    source node 0 .. n-1, n being one more than the largest id in the
//    source edges.
// 2. Only a search that found nothing falls back to the other attempt
//    (Default, Parallel); every other failure passes through unchanged.
// 3. The clique attempt for D-Wave topologies goes through a bridge that the
//    Python module installs; the minor attempt never calls Python.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <tuple>
#include <vector>

#include "libzel/graph/embedding_method.hpp"
#include "libzel/graph/physical_graph.hpp"
#include "libzel/poly/poly.hpp"

namespace libzel {

using Chains = std::vector<std::vector<std::uint32_t>>;

// (embedded polynomial, chains, source edges).
std::tuple<Poly, Chains, std::vector<GraphEdge>> Embed(const Poly &poly, PhysicalGraphView graph,
                                                       const GraphEmbeddingParameters &options);

// minorminer's heuristic search; empty when it found nothing. Element v is
// the chain of source id v; an id below the largest that occurs in no edge
// gets an empty chain (the search never sees it).
// std::invalid_argument "timeout must be positive" for a limit <= 0.
std::vector<std::vector<int>> MinorEmbedding(const std::vector<GraphEdge> &source, std::span<const GraphEdge> target,
                                             std::chrono::duration<double> timeout);

namespace detail {

// What a client that embeds sends: its source edges, the chains of every
// variable id below `num_variables` and the polynomial over the chains.
struct ClientEmbedding {
    std::vector<GraphEdge> edges;
    Chains chains;
    Poly poly;
};

// As Embed, but every variable id below `num_variables` gets a chain, also
// one that occurs in no term; no search runs when it is 0.
ClientEmbedding EmbedForClient(const Poly &poly, std::uint32_t num_variables, PhysicalGraphView graph,
                               const GraphEmbeddingParameters &options);

Chains EmbedGraph(const std::vector<GraphEdge> &source, std::uint32_t num_nodes, PhysicalGraphView graph,
                  EmbeddingMethod method, std::chrono::duration<double> timeout);

// The logical polynomial over the chains' physical nodes, with the chain
// penalty max(lower_bound, chain_strength * sqrt(Q / N)).
Poly EmbedPoly(const Poly &poly, PhysicalGraphView graph, const Chains &chains, double chain_strength,
               double lower_bound);

// The direct clique of a King's grid; empty when the grid is too small.
Chains KingsCliqueEmbedding(std::uint32_t n, PhysicalGraphView graph);

// Clique chains of a Chimera, Pegasus or Zephyr graph from D-Wave's packages.
// Called on the thread that runs the clique attempt; empty means none found.
// A plain pointer, set once at load: no exit destroys it under a thread.
using CliqueBridge = Chains (*)(std::uint32_t n, PhysicalGraphView graph);
extern CliqueBridge DWaveCliqueEmbedding;

}  // namespace detail
}  // namespace libzel
