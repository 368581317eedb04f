/*
 * Bundles a solved graph's source and destination graphs, chains, polynomial and results, with a
 * variable count taken from the chains. SplitSolve narrows the results to one solve while handing
 * on the same shared pointers.
 */
#include "libzel/result/graph_conversion.hpp"

namespace libzel {
namespace {

std::uint64_t ChainLength(const GraphConversion::Chains *chains) {
    std::uint64_t total = 0;
    if (chains) {
        for (const auto &chain : *chains) total += chain.size();
    }
    return total;
}

}  // namespace

// The count is read through chains_ because the parameter has already been moved from. Chains of
// 2, 3 and 1 nodes give 6; null chains give 0.
GraphConversion::GraphConversion(std::shared_ptr<Edges> src_graph, PhysicalGraphView dst_graph,
                                 std::shared_ptr<Chains> chains,
                                 std::shared_ptr<Poly> poly, ValuesList values_list,
                                 ChainBreakFractionList chain_break_fractions)
    : src_graph_(std::move(src_graph)),
      dst_graph_(dst_graph),
      chains_(std::move(chains)),
      poly_(std::move(poly)),
      values_list_(std::move(values_list)),
      chain_break_fractions_(std::move(chain_break_fractions)),
      num_variables_(ChainLength(chains_.get())) {}

GraphConversion GraphConversion::SplitSolve(std::uint64_t k) const {
    return GraphConversion(src_graph_, dst_graph_, chains_, poly_, values_list_.SplitSolve(k),
                           chain_break_fractions_.SplitSolve(k));
}

}  // namespace libzel
