// The solutions of repeated solves, and their companion lists, each seen as
// one flat sequence (flatten_view.hpp holds the index invariants).
//
// SolutionListView keeps two indices at all times: every solution, and the
// feasible ones in the same order. `filter` picks the active one, so
// switching it rebuilds nothing. Sorting orders the indices, never the
// solutions.
//
// A FlattenableList (intermediate or physical values, chain break fractions)
// is a companion of a solution sequence: after SyncIndex its element k
// belongs to solution k of that sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "libzel/result/flatten_view.hpp"
#include "libzel/result/solution.hpp"

namespace libzel {

class SolutionListView {
  public:
    using Lists = PerSolveLists<Solution>;

    // No lists, `filter` on, not sorted: the view of an empty result.
    SolutionListView() = default;
    // Every pointer of `lists` is set. With `sort`, sorts at once.
    SolutionListView(Lists &&lists, bool filter, bool sort);

    const Lists &lists() const noexcept { return lists_; }
    bool filter() const noexcept { return filter_; }
    bool sorted() const noexcept { return sorted_; }
    const FlatIndex &all_index() const noexcept { return all_index_; }
    const FlatIndex &feasible_index() const noexcept { return feasible_index_; }
    const FlatIndex &active_index() const noexcept { return filter_ ? feasible_index_ : all_index_; }
    FlattenView<Solution> view() const noexcept { return {&active_index(), &lists_}; }
    std::size_t size() const noexcept { return active_index().size(); }

    // The best entry of the active index: the first smallest under
    // SolutionOrder. Cached until the active index changes. Throws
    // std::runtime_error when the active index is empty.
    IndexEntry Best();
    // Switches the active index; a new value clears the cached best.
    void FilterSolution(bool filter);
    // Orders all_index by SolutionOrder and rebuilds feasible_index from it.
    void Sort();
    // The view of solve k alone, with this view's flags.
    SolutionListView SplitSolve(std::uint64_t k) const;

  private:
    void BuildFeasibleIndex();

    Lists lists_;
    bool filter_ = true;
    bool sorted_ = false;
    FlatIndex all_index_;
    FlatIndex feasible_index_;
    std::optional<IndexEntry> best_position_;
};

// The order of solutions: feasible before infeasible, then ascending
// objective with NaN after every number. A strict weak order even with NaN
// objectives, so std::sort may use it; equal elements keep no defined order.
bool SolutionOrder(const Solution &a, const Solution &b) noexcept;

template <typename Vec>
class FlattenableList {
  public:
    using Element = typename Vec::value_type::element_type::value_type;

    FlattenableList() = default;
    explicit FlattenableList(Vec &&lists) : lists_(std::move(lists)), index_(BuildIndex(lists_)) {}

    const Vec &lists() const noexcept { return lists_; }
    const FlatIndex &index() const noexcept { return index_; }
    const std::optional<FlatIndex> &filtered_index() const noexcept { return filtered_index_; }
    const FlatIndex &active_index() const noexcept { return filtered_index_ ? *filtered_index_ : index_; }
    FlattenView<Element> view() const noexcept { return {&active_index(), &lists_}; }
    std::size_t size() const noexcept { return active_index().size(); }

    // Follows the active index of `solutions`. Throws std::runtime_error
    // "number solves mismatch" or "solutions size mismatch", changing
    // nothing, when the shapes differ.
    void SyncIndex(const SolutionListView &solutions) {
        const auto &solution_lists = solutions.lists();
        if (solution_lists.size() != lists_.size()) throw std::runtime_error("number solves mismatch");
        for (std::size_t i = 0; i < lists_.size(); ++i) {
            if (lists_[i]->size() != solution_lists[i]->size()) throw std::runtime_error("solutions size mismatch");
        }
        filtered_index_ = solutions.active_index();
    }

    // The list of solve k alone, in position order, without a filtered index.
    FlattenableList SplitSolve(std::uint64_t k) const {
        if (k >= lists_.size()) throw std::out_of_range("Index out of range");
        return FlattenableList(Vec{lists_[k]});
    }

  private:
    Vec lists_;
    FlatIndex index_;
    std::optional<FlatIndex> filtered_index_;
};

using ValuesLists = PerSolveLists<Values>;
using FractionLists = PerSolveLists<double>;
using ValuesList = FlattenableList<ValuesLists>;
using ChainBreakFractionList = FlattenableList<FractionLists>;

}  // namespace libzel
