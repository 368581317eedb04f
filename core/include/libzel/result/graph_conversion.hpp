// The record of one embedding onto a hardware graph: the source graph's
// edges, the chain of physical variables of every logical variable, the
// embedded polynomial, and per solve the physical values and the chain break
// fraction of every solution (companion lists of the solutions).
//
// Edges, chains and polynomial are shared by every copy and never changed;
// the target graph is a view whose data its owner keeps until exit.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "libzel/graph/physical_graph.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/result/solution_list.hpp"

namespace libzel {

class GraphConversion {
  public:
    using Edges = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    using Chains = std::vector<std::vector<std::uint32_t>>;

    // `num_variables` becomes the total length of the chains.
    GraphConversion(std::shared_ptr<Edges> src_graph, PhysicalGraphView dst_graph, std::shared_ptr<Chains> chains,
                    std::shared_ptr<Poly> poly,
                    ValuesList values_list, ChainBreakFractionList chain_break_fractions);

    const std::shared_ptr<Edges> &src_graph() const noexcept { return src_graph_; }
    PhysicalGraphView dst_graph() const noexcept { return dst_graph_; }
    const std::shared_ptr<Chains> &chains() const noexcept { return chains_; }
    const std::shared_ptr<Poly> &poly() const noexcept { return poly_; }
    const ValuesList &values_list() const noexcept { return values_list_; }
    ValuesList &values_list() noexcept { return values_list_; }
    const ChainBreakFractionList &chain_break_fractions() const noexcept { return chain_break_fractions_; }
    ChainBreakFractionList &chain_break_fractions() noexcept { return chain_break_fractions_; }
    std::uint64_t num_variables() const noexcept { return num_variables_; }

    // The record of solve k alone: edges, chains and polynomial shared.
    GraphConversion SplitSolve(std::uint64_t k) const;

  private:
    std::shared_ptr<Edges> src_graph_;
    PhysicalGraphView dst_graph_;
    std::shared_ptr<Chains> chains_;
    std::shared_ptr<Poly> poly_;
    ValuesList values_list_;
    ChainBreakFractionList chain_break_fractions_;
    std::uint64_t num_variables_ = 0;
};

}  // namespace libzel
