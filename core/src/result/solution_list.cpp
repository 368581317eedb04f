/*
 * Presents several lists of solutions as one sequence through index entries, leaving the solutions
 * themselves in place. One index covers all of them and another the feasible ones; filtering
 * selects between them, and sorting reorders both. Best caches its answer, so whatever changes the
 * active index or its order has to clear that cache.
 */
#include "libzel/result/solution_list.hpp"

#include <algorithm>
#include <cmath>

namespace libzel {

// Two NaN objectives compare as equal, neither coming first, which std::sort and the search in
// Best need from a strict order.
bool SolutionOrder(const Solution &a, const Solution &b) noexcept {
    if (a.feasible != b.feasible) return a.feasible;
    bool a_nan = std::isnan(a.objective);
    bool b_nan = std::isnan(b.objective);
    if (a_nan || b_nan) return !a_nan;
    return a.objective < b.objective;
}

SolutionListView::SolutionListView(Lists &&lists, bool filter, bool sort)
    : lists_(std::move(lists)), filter_(filter), all_index_(BuildIndex(lists_)) {
    BuildFeasibleIndex();
    if (sort) Sort();
}

void SolutionListView::BuildFeasibleIndex() {
    feasible_index_.clear();
    auto solutions = FlattenView<Solution>(&all_index_, &lists_);
    for (const auto &entry : all_index_) {
        if (solutions.at(entry).feasible) feasible_index_.push_back(entry);
    }
}

IndexEntry SolutionListView::Best() {
    if (best_position_) return *best_position_;
    const FlatIndex &active = active_index();
    if (active.empty()) {
        throw std::runtime_error(all_index_.empty() ? "result has no solution" : "result has no feasible solution");
    }
    // Once sorted, the front is already the best. Otherwise a linear scan finds it, and the strict
    // comparison keeps the earliest of equal solutions.
    IndexEntry best = active.front();
    if (!sorted_) {
        auto solutions = view();
        for (const auto &entry : active) {
            if (SolutionOrder(solutions.at(entry), solutions.at(best))) best = entry;
        }
    }
    best_position_ = best;
    return best;
}

void SolutionListView::FilterSolution(bool filter) {
    if (filter == filter_) return;
    filter_ = filter;
    // The cached entry was chosen under the other filter and may be infeasible or no longer the
    // best.
    best_position_.reset();
}

// Sorts compact keys rather than the index, so the comparisons never reach
// into the solutions: the class (feasible before infeasible, a number before
// NaN) and the objective, which is 0 for NaN so the order stays strict weak.
void SolutionListView::Sort() {
    struct Key {
        int rank;
        double objective;
        IndexEntry entry;
    };
    auto solutions = FlattenView<Solution>(&all_index_, &lists_);
    std::vector<Key> keys;
    keys.reserve(all_index_.size());
    for (const auto &entry : all_index_) {
        const Solution &s = solutions.at(entry);
        bool nan = std::isnan(s.objective);
        // Ranks are 0 for feasible, 1 for feasible with NaN, 2 for infeasible and 3 for infeasible
        // with NaN, so a rank below 2 means feasible.
        keys.push_back({(s.feasible ? 0 : 2) + (nan ? 1 : 0), nan ? 0.0 : s.objective, entry});
    }
    std::sort(keys.begin(), keys.end(), [](const Key &a, const Key &b) {
        return a.rank != b.rank ? a.rank < b.rank : a.objective < b.objective;
    });
    feasible_index_.clear();
    // Refilling both indexes from the sorted keys keeps them in the same order. Equal keys may
    // land in any order, as std::sort is not stable.
    for (std::size_t k = 0; k < keys.size(); ++k) {
        all_index_[k] = keys[k].entry;
        if (keys[k].rank < 2) feasible_index_.push_back(keys[k].entry);
    }
    sorted_ = true;
    best_position_.reset();
}

// The new view builds its own indexes over the one list and inherits the filter and the sorted
// state.
SolutionListView SolutionListView::SplitSolve(std::uint64_t k) const {
    if (k >= lists_.size()) throw std::out_of_range("Index out of range");
    return SolutionListView(Lists{lists_[k]}, filter_, sorted_);
}

}  // namespace libzel
