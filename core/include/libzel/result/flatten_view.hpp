// Per-solve lists seen as one flat sequence through an index.
//
// Invariants:
// 1. An index entry (list, position) names element `position` of the vector
//    that `lists[list]` points to; every entry names an existing element and
//    no entry occurs twice.
// 2. The per-solve vectors are shared between copies and never change once
//    built; only indices are reordered, replaced or switched, so sorting and
//    filtering never copy or move an element.
// 3. Views hold plain pointers into their owner and own nothing; owners make
//    them on demand, so a copy or a move never carries a view of its source.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace libzel {

using IndexEntry = std::pair<std::size_t, std::size_t>;
using FlatIndex = std::vector<IndexEntry>;

template <typename T>
using PerSolveLists = std::vector<std::shared_ptr<std::vector<T>>>;

// One entry per element: list by list, each in position order.
template <typename T>
FlatIndex BuildIndex(const PerSolveLists<T> &lists) {
    FlatIndex index;
    std::size_t total = 0;
    for (const auto &list : lists) total += list->size();
    index.reserve(total);
    for (std::size_t i = 0; i < lists.size(); ++i) {
        for (std::size_t j = 0; j < lists[i]->size(); ++j) index.emplace_back(i, j);
    }
    return index;
}

template <typename T>
class FlattenView {
  public:
    FlattenView(const FlatIndex *index, const PerSolveLists<T> *lists) noexcept : index_(index), lists_(lists) {}

    std::size_t size() const noexcept { return index_->size(); }
    bool empty() const noexcept { return index_->empty(); }
    const T &at(const IndexEntry &entry) const noexcept { return (*(*lists_)[entry.first])[entry.second]; }
    // No bounds check: callers check the flat position first.
    const T &operator[](std::size_t k) const noexcept { return at((*index_)[k]); }
    const FlatIndex &index() const noexcept { return *index_; }

  private:
    const FlatIndex *index_;
    const PerSolveLists<T> *lists_;
};

}  // namespace libzel
