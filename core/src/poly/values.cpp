/*
 * Holds one double per variable id, where a number that is not finite marks an id without a value.
 * Contains reads that array directly, while iteration goes through an index and an entry view that
 * are built on first use and kept. The view points into the index and back at this object, so both
 * are dropped, view first, before an assignment replaces the data.
 */
#include "libzel/poly/values.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace libzel {

Values::Values(std::shared_ptr<VariableAllocator> allocator, std::vector<double> by_id)
    : allocator_(std::move(allocator)), by_id_(std::move(by_id)) {
    if (!allocator_ && std::any_of(by_id_.begin(), by_id_.end(), [](double v) { return std::isfinite(v); }))
        throw std::invalid_argument("values of variables need the allocator of the variables");
}

Values &Values::operator=(const Values &other) {
    if (this != &other) {
        entries_.reset();
        index_.reset();
        allocator_ = other.allocator_;
        by_id_ = other.by_id_;
    }
    return *this;
}

Values &Values::operator=(Values &&other) noexcept {
    if (this != &other) {
        entries_.reset();
        index_.reset();
        allocator_ = std::move(other.allocator_);
        by_id_ = std::move(other.by_id_);
        other.by_id_.clear();
        other.entries_.reset();
        other.index_.reset();
    }
    return *this;
}

// The index storage goes first, then the table, then the allocator.
Values::~Values() {
    entries_.reset();
    index_.reset();
}

bool Values::Contains(const Poly &key) const noexcept {
    if (!allocator_ || key.allocator() != allocator_ || !key.IsVariable()) return false;
    // Only a key that is a single variable gets this far, so its front term has an id at position
    // 0.
    IndexType id = key.FrontTerm().first[0];
    return id < by_id_.size() && std::isfinite(by_id_[id]);
}

const Values::Index &Values::EnsureIndex() const {
    if (!index_) {
        index_.emplace();
        // Without an allocator there are no keys to give the entries.
        if (!allocator_) return *index_;
        for (std::uint64_t id = 0; id < by_id_.size(); ++id) {
            // Zero counts as a value: {1.0, NaN, 0.0} gives entries for ids 0 and 2, in that
            // order.
            if (std::isfinite(by_id_[id])) index_->try_emplace(id, 0.0).first->second = by_id_[id];
        }
    }
    return *index_;
}

const Values::EntryView &Values::Entries() const {
    EnsureIndex();
    if (!entries_) entries_.emplace(&*index_, this);
    return *entries_;
}

Values::Entry Values::MakeEntry(const Index::value_type &entry) const {
    Symbols key{static_cast<IndexType>(entry.first)};
    return {Poly(allocator_, std::move(key)), entry.second};
}

}  // namespace libzel
