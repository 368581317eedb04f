/*
 * Hands out consecutive variable ids and keeps the type, bounds and name of each variable. Records
 * sit at the position of their id. Names come from two sources: a table of explicit names, and
 * compact ranges that compute a name from a prefix and an index or shape. A name lookup asks the
 * explicit table first and then searches the ranges by bisection, so the ranges must stay sorted
 * by first id, which holds because new ids only grow.
 */
#include "libzel/poly/tolerance.hpp"
#include "libzel/poly/variable_allocator.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "libzel/format.hpp"

namespace libzel {
namespace {

// The types with a fixed domain of two values; the bound setters check a bound for them but never
// store it.
bool IsSpin(VariableType type) { return type == VariableType::Binary || type == VariableType::Ising; }

}  // namespace

namespace detail {

// The room left is found by subtraction because current + added could wrap, and the first test
// keeps that subtraction from wrapping. A full allocator holds kMaxCount variables, so its highest
// id is kMaxCount - 1.
void CheckVariableCount(std::uint64_t current, std::uint64_t added) {
    constexpr std::uint64_t kMaxCount = std::numeric_limits<IndexType>::max();
    if (current > kMaxCount || added > kMaxCount - current) {
        throw std::overflow_error(
            Format("variable count overflow: adding {} variables to {} exceeds the maximum count {}", added,
                   current, kMaxCount));
    }
}

// The view points into bytes_, so a later Set may leave it dangling.
std::optional<std::string_view> VariableNames::Find(IndexType id) const {
    const Entry *entry = FindEntry(id);
    if (entry == nullptr) return std::nullopt;
    return std::string_view(bytes_).substr(entry->offset, entry->size);
}

// With an index, probing alone decides: it stops at the id or at an empty slot, which exists
// because Append keeps at least half the slots free. Without one the entries are sorted by id, so
// a direct look at position `id` and then a binary search suffice.
const VariableNames::Entry *VariableNames::FindEntry(IndexType id) const {
    if (!index_.empty()) {
        for (std::uint64_t slot = SlotOf(id);; slot = (slot + 1) & (index_.size() - 1)) {
            if (index_[slot] == kEmptySlot) return nullptr;
            const Entry &entry = entries_[index_[slot]];
            if (entry.id == id) return &entry;
        }
    }
    // A model whose every variable is named finds the entry at its id.
    if (id < entries_.size() && entries_[id].id == id) return &entries_[id];
    auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                               [](const Entry &entry, IndexType v) { return entry.id < v; });
    return it != entries_.end() && it->id == id ? &*it : nullptr;
}

std::uint64_t VariableNames::SlotOf(IndexType id) const noexcept {
    // Keeps the top bits of the product as the slot: with 16 slots shift_ is 60, which leaves 4
    // bits, 0 to 15.
    return (std::uint64_t{id} * 0x9E3779B97F4A7C15ULL) >> shift_;
}

// Takes the first free slot from the home slot onwards, wrapping at the end. The loop ends only if
// a slot is free, and it does not look for duplicates, so each position must be indexed once.
void VariableNames::IndexEntry(std::uint32_t position) noexcept {
    std::uint64_t slot = SlotOf(entries_[position].id);
    while (index_[slot] != kEmptySlot) slot = (slot + 1) & (index_.size() - 1);
    index_[slot] = position;
}

// `slots` must be a power of two, since probing wraps with a mask and the shift comes from its
// trailing zeros. The new array is allocated before the swap, so a failed allocation keeps the old
// index.
void VariableNames::BuildIndex(std::size_t slots) {
    std::vector<std::uint32_t> fresh(slots, kEmptySlot);
    index_.swap(fresh);
    shift_ = 64 - std::countr_zero(slots);
    for (std::uint32_t k = 0; k < entries_.size(); ++k) IndexEntry(k);
}

// Expects an id that has no entry yet, which Set makes sure of.
void VariableNames::Append(IndexType id, std::string_view name) {
    if (name.size() > UINT32_MAX) throw std::length_error("a variable name of more than 2^32 - 1 bytes");
    // Ids that arrive in increasing order need no index. The first one out of order breaks the
    // sorting that the binary search relies on, and from then on the index must take every new
    // entry.
    const bool in_order = entries_.empty() || entries_.back().id < id;
    // Room in both arrays first, so that a refusal leaves the table as it was.
    if (entries_.size() == entries_.capacity()) entries_.reserve(std::max<std::size_t>(8, 2 * entries_.size()));
    const bool indexed = !index_.empty() || !in_order;
    const std::size_t needed = entries_.size() + 1;
    // Grows before the slots are more than half full. A sixth entry that is the first out of order
    // gives max(16, 24) = 24, rounded up to 32 slots; these last up to 16 entries, and the 17th
    // rebuilds with 128.
    if (indexed && 2 * needed > index_.size()) BuildIndex(std::bit_ceil(std::max<std::size_t>(16, 4 * needed)));
    const std::uint64_t offset = bytes_.size();
    bytes_.append(name);
    entries_.push_back({id, static_cast<std::uint32_t>(name.size()), offset});
    if (indexed) IndexEntry(static_cast<std::uint32_t>(entries_.size() - 1));
}

// A name that is no longer than the old one is written over it, and a longer one goes to the end
// of bytes_. Either way the bytes left unused are counted in replaced_bytes_: "abcd" replaced by
// "xy" adds 2, replaced by "abcdef" adds 4.
void VariableNames::Set(IndexType id, std::string_view name) {
    const Entry *found = FindEntry(id);
    if (found == nullptr) {
        Append(id, name);
        return;
    }
    Entry &entry = entries_[static_cast<std::size_t>(found - entries_.data())];
    if (name.size() <= entry.size) {
        // `name` may view this table's own bytes: copy before shrinking.
        std::memmove(bytes_.data() + entry.offset, name.data(), name.size());
        replaced_bytes_ += entry.size - name.size();
        entry.size = static_cast<std::uint32_t>(name.size());
    } else {
        if (name.size() > UINT32_MAX) throw std::length_error("a variable name of more than 2^32 - 1 bytes");
        // Appending can move the buffer that `name` may point into, hence the copy.
        const std::string copy(name);
        replaced_bytes_ += entry.size;
        entry.offset = bytes_.size();
        entry.size = static_cast<std::uint32_t>(copy.size());
        bytes_.append(copy);
    }
    // Bounds the waste to half the buffer: a lone 10-byte name cut to 4 bytes leaves 6 unused,
    // more than 10 / 2, and triggers the compaction.
    if (replaced_bytes_ > bytes_.size() / 2) Compact();
}

void VariableNames::Reserve(std::size_t count, std::size_t bytes) {
    entries_.reserve(entries_.size() + count);
    bytes_.reserve(bytes_.size() + bytes);
}

// Rewrites the names without gaps, in entry order. The index stays valid because it holds entry
// positions, not byte offsets. The reserve covers all the names in use and comes before any offset
// changes, so running out of memory there leaves the table intact.
void VariableNames::Compact() {
    std::string kept;
    kept.reserve(bytes_.size() - replaced_bytes_);
    for (Entry &entry : entries_) {
        const std::uint64_t offset = kept.size();
        kept.append(bytes_, entry.offset, entry.size);
        entry.offset = offset;
    }
    bytes_.swap(kept);
    replaced_bytes_ = 0;
}

}  // namespace detail

// No value and negative infinity both clear the bound. NaN has to be refused first, since each
// later comparison with it would be false and let it through.
void VariableRecord::SetLowerBound(std::optional<double> value) {
    if (!value) {
        lower_bound.reset();
        return;
    }
    double x = *value;
    if (std::isnan(x)) throw std::invalid_argument("the lower bound must be a finite value or None");
    if (std::isinf(x)) {
        if (x > 0) throw std::invalid_argument("the lower bound must not be positive infinity, which leaves no value");
        lower_bound.reset();
        return;
    }
    // A bound that does not cut into the domain is accepted and dropped: a lower bound of -3 on a
    // Binary variable stores nothing.
    if (IsSpin(type)) {
        CheckDomainBound(x, true);
        return;
    }
    // Equal bounds are allowed and leave a single value. The check sees only the bound already
    // set, so when moving both bounds the order of the two calls matters: going from [0, 1] to [5,
    // 6] needs the upper bound first.
    if (upper_bound && *upper_bound < x) {
        throw std::invalid_argument("the lower bound must be less than or equal to the upper bound");
    }
    lower_bound = x;
}

// Mirrors SetLowerBound: positive infinity clears the bound and negative infinity is refused.
void VariableRecord::SetUpperBound(std::optional<double> value) {
    if (!value) {
        upper_bound.reset();
        return;
    }
    double x = *value;
    if (std::isnan(x)) throw std::invalid_argument("the upper bound must be a finite value or None");
    if (std::isinf(x)) {
        if (x < 0) throw std::invalid_argument("the upper bound must not be negative infinity, which leaves no value");
        upper_bound.reset();
        return;
    }
    if (IsSpin(type)) {
        CheckDomainBound(x, false);
        return;
    }
    if (lower_bound && x < *lower_bound) {
        throw std::invalid_argument("the upper bound must be greater than or equal to the lower bound");
    }
    upper_bound = x;
}

// Passes a bound that keeps both values of the domain and otherwise throws one of two errors. For
// an Ising variable a lower bound of -1 passes, 0 would leave only the value 1 and gets the advice
// to add a constraint, and 2 would leave no value at all.
void VariableRecord::CheckDomainBound(double value, bool is_lower) const {
    bool binary = type == VariableType::Binary;
    double least = binary ? 0.0 : -1.0;
    bool satisfied = is_lower ? value <= least : value >= 1.0;
    if (satisfied) return;
    bool empties_domain = is_lower ? value > 1.0 : value < least;
    const std::string_view type_name = EnumMemberName(type);
    std::string domain = Format("{{{}, {}}}", least, 1.0);
    const char *side = is_lower ? "lower" : "upper";
    if (empties_domain) {
        throw std::invalid_argument(Format(
            "The {} bound {} leaves no value for {} {} variable, which takes {}. Give a variable of another type, "
            "or drop the bound",
            side, value, binary ? "a" : "an", type_name, domain));
    }
    throw std::invalid_argument(
        Format("{} {} variable takes {} and cannot carry the {} bound {}. Add a constraint with `equal_to` to fix "
               "the value, or use an Integer variable",
               binary ? "A" : "An", type_name, domain, side, value));
}

// Binary and Ising look only at their two values. Integer tolerates a small distance from a whole
// number but compares with its bounds exactly, while Real applies the tolerance at the bounds
// themselves.
bool VariableRecord::IsValidValue(double x) const {
    switch (type) {
        case VariableType::Binary:
            return IsNear(x, 0.0) || IsNear(x, 1.0);
        case VariableType::Ising:
            return IsNear(x, -1.0) || IsNear(x, 1.0);
        case VariableType::Integer: {
            return IsNearInteger(x) && (!lower_bound || x >= *lower_bound) && (!upper_bound || x <= *upper_bound);
        }
        case VariableType::Real:
            return (!lower_bound || IsAtLeastWithinTolerance(x, *lower_bound)) &&
                   (!upper_bound || IsAtMostWithinTolerance(x, *upper_bound));
    }
    return false;
}

// The prefixes stand in the order of VariableTypeIndex, which is used to look them up.
VariableAllocator::VariableAllocator() : default_prefixes_{"q", "s", "n", "x"} {}

// The bounds are set on a local record, so a refused bound throws before records_ changes. Callers
// check the variable count first, which keeps the cast of the size to an id exact.
IndexType VariableAllocator::AppendRecord(VariableType type, std::optional<double> lower,
                                          std::optional<double> upper) {
    VariableRecord record{static_cast<IndexType>(records_.size()), type, std::nullopt, std::nullopt};
    record.SetLowerBound(lower);
    record.SetUpperBound(upper);
    records_.push_back(record);
    return record.id;
}

IndexType VariableAllocator::Allocate(VariableType type, std::optional<double> lower,
                                      std::optional<double> upper) {
    detail::CheckVariableCount(records_.size(), 1);
    // The prefix and the counter are taken before the bounds are checked, so a
    // refused variable still uses up its name index.
    std::string prefix = ActivePrefix(type);
    std::uint32_t index = counters_[VariableTypeIndex(type)]++;
    IndexType id = AppendRecord(type, lower, upper);
    // Index and id may drift apart: after q_0 and q_1, a refused variable uses up index 2, and the
    // next one is q_3 and starts a new range.
    AddNamingRange(id, 1, index, prefix);
    return id;
}

IndexType VariableAllocator::Allocate(VariableType type, std::uint64_t count) {
    auto first = static_cast<IndexType>(records_.size());
    // An empty request returns the id that the next variable will get and takes no prefix.
    if (count == 0) return first;
    detail::CheckVariableCount(records_.size(), count);
    std::string prefix = ActivePrefix(type);
    std::uint32_t &counter = counters_[VariableTypeIndex(type)];
    std::uint32_t index = counter;
    counter += static_cast<std::uint32_t>(count);
    std::size_t needed = records_.size() + count;
    // Reserving exactly what is needed would reallocate on each of many small calls; at least
    // doubling keeps the total cost linear.
    if (records_.capacity() < needed) records_.reserve(std::max(2 * records_.capacity(), needed));
    for (std::uint64_t i = 0; i < count; ++i) {
        records_.push_back({static_cast<IndexType>(records_.size()), type, std::nullopt, std::nullopt});
    }
    AddNamingRange(first, count, index, prefix);
    return first;
}

// Builds an allocator with only the marked variables, renumbered without gaps in their old order:
// used = {1, 0, 1} maps id 0 to 0 and id 2 to 1. Ids beyond the end of `used` count as unused.
// Names do not change, although ids do.
VariableAllocator VariableAllocator::CopyUsed(std::span<const std::uint8_t> used) const {
    VariableAllocator copy;
    copy.default_prefixes_ = default_prefixes_;
    copy.active_prefixes_ = active_prefixes_;
    // With the counters and prefixes carried over, variables added to the copy continue the
    // default numbering instead of repeating names already given.
    copy.counters_ = counters_;
    copy.records_.reserve(records_.size());
    // The source range and source id of the last carried variable named by a
    // range, so that consecutive members of one range stay one range.
    const NamingRange *run_range = nullptr;
    std::uint64_t run_last = 0;
    auto range_begin = naming_ranges_.begin();
    for (std::size_t i = 0; i < records_.size() && i < used.size(); ++i) {
        if (used[i] == 0) continue;
        const VariableRecord &source = records_[i];
        auto j = static_cast<IndexType>(copy.records_.size());
        VariableRecord record{j, source.type, std::nullopt, std::nullopt};
        record.SetLowerBound(source.lower_bound);
        record.SetUpperBound(source.upper_bound);
        copy.records_.push_back(record);

        if (std::optional<std::string_view> name = explicit_names_.Find(static_cast<IndexType>(i))) {
            copy.explicit_names_.Set(j, *name);
            run_range = nullptr;
            continue;
        }
        // Ids only grow, so the covering range is found by walking forward.
        auto after = std::upper_bound(range_begin, naming_ranges_.end(), std::uint64_t{i},
                                      [](std::uint64_t v, const NamingRange &range) { return v < range.first_id; });
        if (after != naming_ranges_.begin()) range_begin = after - 1;
        const NamingRange *range = after == naming_ranges_.begin() ? nullptr : &*(after - 1);
        if (range == nullptr || i - range->first_id >= range->count) {
            run_range = nullptr;
            continue;
        }
        // Only direct neighbours in the source may share a range, because a range numbers its
        // members without gaps; a skipped variable must start a new one.
        if (run_range == range && i == run_last + 1) {
            copy.naming_ranges_.back().count += 1;
        } else {
            // The first index carries the old offset, so names survive: the element at offset 4 of
            // a {2, 3} array keeps index 4 and the shape, and is still named with {1,1}.
            copy.naming_ranges_.push_back(
                {j, 1, range->first_index + (i - range->first_id), range->prefix, range->shape});
            run_range = range;
        }
        run_last = i;
    }
    return copy;
}

// An explicit name uses up neither a prefix nor a counter value; an empty name falls back to
// default naming.
IndexType VariableAllocator::Allocate(VariableType type, std::optional<double> lower, std::optional<double> upper,
                                      std::string_view name) {
    if (name.empty()) return Allocate(type, lower, upper);
    detail::CheckVariableCount(records_.size(), 1);
    IndexType id = AppendRecord(type, lower, upper);
    explicit_names_.Set(id, name);
    return id;
}

IndexType VariableAllocator::AllocateArray(VariableType type, const std::string &name,
                                           std::span<const std::uint64_t> shape) {
    return AllocateArrayImpl(type, name, shape, std::nullopt, std::nullopt);
}

IndexType VariableAllocator::AllocateArray(VariableType type, const std::string &name,
                                           std::span<const std::uint64_t> shape, std::optional<double> lower,
                                           std::optional<double> upper) {
    return AllocateArrayImpl(type, name, shape, lower, upper);
}

// An empty shape makes one variable that carries the plain name, whereas a shape such as {1} makes
// an array whose element gets an index. One naming range serves all elements, so no name is stored
// per element.
IndexType VariableAllocator::AllocateArrayImpl(VariableType type, const std::string &name,
                                               std::span<const std::uint64_t> shape, std::optional<double> lower,
                                               std::optional<double> upper) {
    if (shape.empty()) {
        detail::CheckVariableCount(records_.size(), 1);
        IndexType id = AppendRecord(type, lower, upper);
        explicit_names_.Set(id, name);
        return id;
    }
    constexpr std::uint64_t kMaxSize = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t product = 1;
    for (std::uint64_t dim : shape) {
        // Dividing the maximum tells beforehand whether the multiplication would wrap; the test
        // for 0 guards the division.
        if (dim != 0 && product > kMaxSize / dim) {
            throw std::overflow_error(
                Format("array size overflow: the product of the shape {} exceeds the maximum size {}",
                       fmt::join(shape, ", "), kMaxSize));
        }
        product *= dim;
    }
    // A dimension of 0 adds nothing and returns the next id.
    if (product == 0) return static_cast<IndexType>(records_.size());
    detail::CheckVariableCount(records_.size(), product);

    // Every element takes the same bounds, so checking them once on a
    // template refuses the array before anything is added.
    auto first = static_cast<IndexType>(records_.size());
    VariableRecord element{first, type, std::nullopt, std::nullopt};
    element.SetLowerBound(lower);
    element.SetUpperBound(upper);

    // Room first: an array refused for memory leaves no naming range behind.
    std::size_t needed = records_.size() + product;
    if (records_.capacity() < needed) records_.reserve(std::max(2 * records_.capacity(), needed));
    naming_ranges_.push_back({first, product, 0, name, std::vector<std::uint64_t>(shape.begin(), shape.end())});
    for (std::uint64_t i = 0; i < product; ++i) {
        element.id = static_cast<IndexType>(first + i);
        records_.push_back(element);
    }
    return first;
}

// The default prefix is taken at the first use of a type and kept, so later variables of that type
// share it.
std::string &VariableAllocator::ActivePrefix(VariableType type) {
    std::string &prefix = active_prefixes_[VariableTypeIndex(type)];
    if (prefix.empty()) prefix = TakeDefaultPrefix(type);
    return prefix;
}

// Each taking marks the stored prefix for the next one: "q" is handed out first, then "q'".
std::string VariableAllocator::TakeDefaultPrefix(VariableType type) {
    std::string &stored = default_prefixes_[VariableTypeIndex(type)];
    std::string taken = stored;
    stored += '\'';
    return taken;
}

// Extends the last range when ids, indices and prefix all continue it: three Binary variables
// followed by two more make one range of 5. A range with a shape is never extended, since its
// names are computed from a fixed number of elements.
void VariableAllocator::AddNamingRange(std::uint64_t first_id, std::uint64_t count, std::uint64_t first_index,
                                       const std::string &prefix) {
    if (!naming_ranges_.empty()) {
        NamingRange &last = naming_ranges_.back();
        if (last.shape.empty() && first_id == last.first_id + last.count &&
            first_index == last.first_index + last.count && prefix == last.prefix) {
            last.count += count;
            return;
        }
    }
    naming_ranges_.push_back({first_id, count, first_index, prefix, {}});
}

std::string VariableAllocator::GetName(IndexType id) const {
    if (!explicit_names_.empty()) {
        if (std::optional<std::string_view> name = explicit_names_.Find(id)) return std::string(*name);
    }
    // Finds the last range that starts at or before the id. That range may end before it, hence
    // the count check; an id without any name source yields an empty string.
    auto after = std::upper_bound(naming_ranges_.begin(), naming_ranges_.end(), std::uint64_t{id},
                                  [](std::uint64_t v, const NamingRange &range) { return v < range.first_id; });
    if (after == naming_ranges_.begin()) return {};
    const NamingRange &range = *(after - 1);
    if (id - range.first_id >= range.count) return {};
    return FormatDefaultName(range, id);
}

// Splits the offset into indices with the last axis running fastest: offset 5 in shape {2, 3}
// gives 5 % 3 = 2, then 5 / 3 = 1, so {1,2}. A single index below 10 goes without braces, as in
// x_7 against x_{12}.
std::string VariableAllocator::FormatDefaultName(const NamingRange &range, IndexType id) {
    std::uint64_t b = id - range.first_id + range.first_index;
    std::vector<std::uint64_t> indices;
    if (range.shape.empty()) {
        indices.push_back(b);
    } else {
        indices.resize(range.shape.size());
        for (std::size_t axis = range.shape.size(); axis-- > 0;) {
            indices[axis] = b % range.shape[axis];
            b /= range.shape[axis];
        }
    }
    if (indices.size() == 1 && indices[0] < 10) return Format("{}_{}", range.prefix, indices[0]);
    return Format("{}_{{{}}}", range.prefix, fmt::join(indices, ","));
}

// Hides a default name without touching its range, so the neighbours keep their numbers. An empty
// name is stored too, and GetName then returns it.
void VariableAllocator::SetName(IndexType id, std::string name) { explicit_names_.Set(id, name); }

}  // namespace libzel
