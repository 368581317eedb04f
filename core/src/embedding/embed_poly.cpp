// The logical polynomial rewritten over the chains: linear coefficients
// spread over a chain, products over the couplers between two chains, and a
// penalty on the couplers inside each chain.
#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <tuple>

#include "libzel/constraint/range.hpp"
#include "libzel/embedding/embed.hpp"
#include "libzel/embedding/to_edges.hpp"
#include "libzel/poly/id_map.hpp"
#include "libzel/poly/poly_map.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel {
namespace detail {
namespace {

constexpr const char *kNoMapping = "map does not have a valid mapping for the input polynomial";

// (chain i, chain j) -> the couplers (u in i, v in j), seen from chain i; a
// coupler inside a chain is listed once from each end.
using CouplerLists = DenseMap<std::uint64_t, std::vector<GraphEdge>, IdHash>;

// Packs i into the high and j into the low 32 bits, so order matters: (1, 2) and (2, 1) give
// different keys.
std::uint64_t ChainPair(std::uint64_t i, std::uint64_t j) { return (i << 32) | j; }

// Inverts the chains into a table from node to owning chain, then files each edge between chain
// nodes under its pair of chains. Chains must not share a node, as the table keeps one owner for
// each.
CouplerLists BuildChainCouplers(PhysicalGraphView graph, const Chains &chains) {
    constexpr std::uint32_t kNoChain = ~std::uint32_t{0};
    std::vector<std::uint32_t> chain_of(graph.adjacency.size(), kNoChain);
    for (std::uint32_t k = 0; k < chains.size(); ++k) {
        for (auto u : chains[k]) {
            // Checked before the second loop, which indexes graph.adjacency with the same nodes.
            if (u >= chain_of.size()) throw std::invalid_argument(kNoMapping);
            chain_of[u] = k;
        }
    }
    CouplerLists couplers;
    for (std::uint32_t i = 0; i < chains.size(); ++i) {
        for (auto u : chains[i]) {
            for (auto v : graph.adjacency[u]) {
                if (v >= chain_of.size() || chain_of[v] == kNoChain) continue;
                couplers.try_emplace(ChainPair(i, chain_of[v]), std::vector<GraphEdge>{})
                    .first->second.emplace_back(u, v);
            }
        }
    }
    return couplers;
}

// Gives nullptr when no coupler joins the two chains; otherwise the pointer leads into the map and
// holds only while the map is left alone.
const std::vector<GraphEdge> *FindCouplers(const CouplerLists &couplers, std::uint64_t i, std::uint64_t j) {
    auto it = couplers.find(ChainPair(i, j));
    if (it == couplers.end() || it->second.empty()) return nullptr;
    return &it->second;
}

void Push(std::vector<Poly::Term> &terms, Symbols key, double amount) {
    if (!IsWithinZeroTolerance(amount)) terms.emplace_back(std::move(key), amount);
}

}  // namespace

Poly EmbedPoly(const Poly &poly, PhysicalGraphView graph, const Chains &chains, double chain_strength,
               double lower_bound) {
    const DegreeArray degrees = GetDegreePerVariableType(poly);
    const bool ising = degrees[1] > 0;
    // The slot of the chosen kind may reach degree 2, the others must stay at 0. Mixed degrees {1,
    // 1, 0, 0} select Ising and then fail at slot 0; a constant polynomial counts as binary.
    const DegreeArray bounds = ising ? DegreeArray{0, 2, 0, 0} : DegreeArray{2, 0, 0, 0};
    for (std::size_t t = 0; t < degrees.size(); ++t) {
        if (degrees[t] > bounds[t]) {
            throw std::invalid_argument("poly must be a quadratic polynomial only in binary or Ising variables");
        }
    }
    const VariableType type = ising ? VariableType::Ising : VariableType::Binary;

    auto allocator = std::make_shared<VariableAllocator>();
    std::uint32_t largest = 0;
    bool any_node = false;
    for (const auto &chain : chains) {
        for (auto u : chain) {
            largest = std::max(largest, u);
            any_node = true;
        }
    }
    if (any_node) {
        const std::string prefix = allocator->TakeDefaultPrefix(type);
        // Node numbers serve directly as variable ids, so the array runs to the largest node used:
        // chains {3} and {7} allocate 8 variables.
        const std::uint64_t shape[] = {std::uint64_t{largest} + 1};
        allocator->AllocateArray(type, prefix, shape);
    }
    const CouplerLists couplers = BuildChainCouplers(graph, chains);

    std::vector<Poly::Term> terms;
    double squares = 0.0;
    for (const auto &[key, c] : poly) {
        if (key.size() == 0) {
            Push(terms, Symbols{}, c);
        } else if (key.size() == 1) {
            const auto v = key[0];
            if (v >= chains.size() || chains[v].empty()) throw std::invalid_argument(kNoMapping);
            // Equal shares add up to c again when the whole chain agrees: c = 3 over two nodes
            // gives 1.5 each.
            const double share = c / static_cast<double>(chains[v].size());
            for (auto u : chains[v]) Push(terms, Symbols{u}, share);
        } else {
            // Linear coefficients stay out of the sum that scales the chain penalty.
            squares += c * c;
            const auto *list = FindCouplers(couplers, key[0], key[1]);
            if (list == nullptr) throw std::invalid_argument(kNoMapping);
            const double share = c / static_cast<double>(list->size());
            for (const auto &[u, v] : *list) Push(terms, Symbols::Pair(u, v), share);
        }
    }

    const double n = static_cast<double>(chains.size());
    // The root is taken over the number of chains, not of terms: coefficients 3 and 4 over 4
    // chains with chain_strength 2 give 2 * sqrt(25 / 4) = 5. The test on n avoids dividing by
    // zero.
    const double s = std::max(lower_bound, n > 0 ? chain_strength * std::sqrt(squares / n) : lower_bound);
    for (std::uint32_t i = 0; i < chains.size(); ++i) {
        const auto *list = FindCouplers(couplers, i, i);
        if (list == nullptr) continue;
        for (const auto &[u, v] : *list) {
            if (ising) {
                // Each coupler is visited from both ends, so the halves sum to -s * u * v: ends
                // that differ cost 2s more than ends that agree.
                Push(terms, Symbols::Pair(u, v), -0.5 * s);
            } else {
                // Adds s * (u - v)^2, as a binary value equals its own square: 0 when the ends
                // agree, s when they differ. Two visits make 2s, the same gap as for Ising.
                Push(terms, Symbols{u}, s);
                Push(terms, Symbols{v}, s);
                Push(terms, Symbols::Pair(u, v), -2.0 * s);
            }
        }
    }
    Poly result(allocator, 0.0);
    result.AddTerms(std::move(terms));
    return result;
}

ClientEmbedding EmbedForClient(const Poly &poly, std::uint32_t num_variables, PhysicalGraphView graph,
                               const GraphEmbeddingParameters &options) {
    ClientEmbedding out{ToEdges(poly), {}, Poly()};
    if (num_variables > 0) {
        out.chains = EmbedGraph(out.edges, num_variables, graph, options.embedding_method,
                                std::chrono::duration<double>(options.embedding_timeout));
    }
    out.poly = EmbedPoly(poly, graph, out.chains, options.chain_strength, 1.0);
    return out;
}

}  // namespace detail

std::tuple<Poly, Chains, std::vector<GraphEdge>> Embed(const Poly &given, PhysicalGraphView graph,
                                                       const GraphEmbeddingParameters &options) {
    // The search waits and may run host code: both steps read one copy.
    const Poly poly = given;
    auto edges = ToEdges(poly);
    std::uint32_t n = 0;
    // A linear term counts through its edge (a, a). Edges (0, 3) and (5, 5) give n = 6, which also
    // covers the unused indices 1, 2 and 4.
    for (const auto &[a, b] : edges) n = std::max({n, a + 1, b + 1});
    Chains chains;
    if (n > 0) {
        chains = detail::EmbedGraph(edges, n, graph, options.embedding_method,
                                    std::chrono::duration<double>(options.embedding_timeout));
    }
    auto embedded = detail::EmbedPoly(poly, graph, chains, options.chain_strength, 1.0);
    return {std::move(embedded), std::move(chains), std::move(edges)};
}

}  // namespace libzel
