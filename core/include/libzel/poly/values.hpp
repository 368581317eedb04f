// The values that one solution gives to the variables of one allocator.
//
// `by_id` is indexed by variable id; a non-finite entry (NaN, +inf, -inf) or
// an id past its end means "no value". Two caches are built on first need:
// the dense index of the ids that have a value (ascending id order) and the
// entry view over it. Both point into this object, so copies and moves start
// without them; `allocator` and `by_id` never change once a result holds the
// object, so nothing invalidates them.
//
// A Values that holds a value (a finite entry) has an allocator: the entries
// are keyed by variables of it, and printing or a key view would otherwise
// make keys over no allocator. A moved-from Values holds nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "libzel/poly/id_map.hpp"
#include "libzel/poly/poly.hpp"

namespace libzel {

class VariableAllocator;
class Values;

// The index entries seen as (key, value) pairs, in ascending id order.
class ValuesEntryView {
  public:
    using Index = detail::DenseMap<std::uint64_t, double, detail::IdHash>;

    // Trivially copyable and owning nothing, so view objects can hold it.
    class iterator {
      public:
        iterator() = default;
        iterator(const Index::value_type *position, const ValuesEntryView *view) noexcept
            : position_(position), view_(view) {}

        std::pair<Poly, double> operator*() const;
        const Index::value_type &raw() const noexcept { return *position_; }
        iterator &operator++() noexcept {
            ++position_;
            return *this;
        }
        friend bool operator==(const iterator &a, const iterator &b) noexcept { return a.position_ == b.position_; }

      private:
        const Index::value_type *position_ = nullptr;
        const ValuesEntryView *view_ = nullptr;
    };

    ValuesEntryView(const Index *index, const Values *owner) noexcept : index_(index), owner_(owner) {}

    iterator begin() const noexcept { return {index_->values().data(), this}; }
    iterator end() const noexcept { return {index_->values().data() + index_->size(), this}; }
    std::size_t size() const noexcept { return index_->size(); }
    bool empty() const noexcept { return index_->empty(); }

  private:
    const Index *index_;
    const Values *owner_;
};

class Values {
  public:
    using Index = ValuesEntryView::Index;
    using Entry = std::pair<Poly, double>;
    using EntryView = ValuesEntryView;

    Values() noexcept = default;
    // Throws std::invalid_argument when `by_id` holds a value and `allocator` is null.
    Values(std::shared_ptr<VariableAllocator> allocator, std::vector<double> by_id);
    Values(const Values &other) : allocator_(other.allocator_), by_id_(other.by_id_) {}
    Values(Values &&other) noexcept : allocator_(std::move(other.allocator_)), by_id_(std::move(other.by_id_)) {
        other.by_id_.clear();
        other.entries_.reset();
        other.index_.reset();
    }
    Values &operator=(const Values &other);
    Values &operator=(Values &&other) noexcept;
    ~Values();

    const std::shared_ptr<VariableAllocator> &allocator() const noexcept { return allocator_; }
    const std::vector<double> &by_id() const noexcept { return by_id_; }

    // Whether `key` is one variable (coefficient 1 within 1e-10) of this very
    // allocator object with a finite value here. Never throws.
    bool Contains(const Poly &key) const noexcept;
    // The value of a key that Contains accepts.
    double ValueOf(const Poly &key) const { return by_id_[key.FrontTerm().first[0]]; }

    const Index &EnsureIndex() const;
    const EntryView &Entries() const;
    // The key polynomial of the id, made fresh on every call, with the value.
    Entry MakeEntry(const Index::value_type &entry) const;

  private:
    std::shared_ptr<VariableAllocator> allocator_;
    std::vector<double> by_id_;
    mutable std::optional<Index> index_;
    mutable std::optional<EntryView> entries_;
};

inline std::pair<Poly, double> ValuesEntryView::iterator::operator*() const {
    return view_->owner_->MakeEntry(*position_);
}

}  // namespace libzel
