#include "libzel/poly/tolerance.hpp"
#include "libzel/poly/variable_allocator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "libzel/format.hpp"

namespace libzel {
namespace {

bool IsSpin(VariableType type) { return type == VariableType::Binary || type == VariableType::Ising; }

}  // namespace

namespace detail {

void CheckVariableCount(std::uint64_t current, std::uint64_t added) {
    constexpr std::uint64_t kMaxCount = std::numeric_limits<IndexType>::max();
    if (current > kMaxCount || added > kMaxCount - current) {
        throw std::overflow_error(
            Format("variable count overflow: adding {} variables to {} exceeds the maximum count {}", added,
                   current, kMaxCount));
    }
}

}  // namespace detail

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
    if (IsSpin(type)) {
        CheckDomainBound(x, true);
        return;
    }
    if (upper_bound && *upper_bound < x) {
        throw std::invalid_argument("the lower bound must be less than or equal to the upper bound");
    }
    lower_bound = x;
}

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

VariableAllocator::VariableAllocator() : default_prefixes_{"q", "s", "n", "x"} {}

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
    AddNamingRange(id, 1, index, prefix);
    return id;
}

IndexType VariableAllocator::Allocate(VariableType type, std::uint64_t count) {
    auto first = static_cast<IndexType>(records_.size());
    if (count == 0) return first;
    detail::CheckVariableCount(records_.size(), count);
    std::string prefix = ActivePrefix(type);
    std::uint32_t &counter = counters_[VariableTypeIndex(type)];
    std::uint32_t index = counter;
    counter += static_cast<std::uint32_t>(count);
    std::size_t needed = records_.size() + count;
    if (records_.capacity() < needed) records_.reserve(std::max(2 * records_.capacity(), needed));
    for (std::uint64_t i = 0; i < count; ++i) {
        records_.push_back({static_cast<IndexType>(records_.size()), type, std::nullopt, std::nullopt});
    }
    AddNamingRange(first, count, index, prefix);
    return first;
}

VariableAllocator VariableAllocator::CopyUsed(std::span<const std::uint8_t> used) const {
    VariableAllocator copy;
    copy.default_prefixes_ = default_prefixes_;
    copy.active_prefixes_ = active_prefixes_;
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

        auto name = explicit_names_.find(static_cast<IndexType>(i));
        if (name != explicit_names_.end()) {
            copy.explicit_names_.try_emplace(j, name->second);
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
        if (run_range == range && i == run_last + 1) {
            copy.naming_ranges_.back().count += 1;
        } else {
            copy.naming_ranges_.push_back(
                {j, 1, range->first_index + (i - range->first_id), range->prefix, range->shape});
            run_range = range;
        }
        run_last = i;
    }
    return copy;
}

IndexType VariableAllocator::Allocate(VariableType type, std::optional<double> lower, std::optional<double> upper,
                                      const std::string &name) {
    if (name.empty()) return Allocate(type, lower, upper);
    detail::CheckVariableCount(records_.size(), 1);
    IndexType id = AppendRecord(type, lower, upper);
    explicit_names_.try_emplace(id, name);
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

IndexType VariableAllocator::AllocateArrayImpl(VariableType type, const std::string &name,
                                               std::span<const std::uint64_t> shape, std::optional<double> lower,
                                               std::optional<double> upper) {
    if (shape.empty()) {
        detail::CheckVariableCount(records_.size(), 1);
        IndexType id = AppendRecord(type, lower, upper);
        explicit_names_.try_emplace(id, name);
        return id;
    }
    constexpr std::uint64_t kMaxSize = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t product = 1;
    for (std::uint64_t dim : shape) {
        if (dim != 0 && product > kMaxSize / dim) {
            throw std::overflow_error(
                Format("array size overflow: the product of the shape {} exceeds the maximum size {}",
                       fmt::join(shape, ", "), kMaxSize));
        }
        product *= dim;
    }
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

std::string &VariableAllocator::ActivePrefix(VariableType type) {
    std::string &prefix = active_prefixes_[VariableTypeIndex(type)];
    if (prefix.empty()) prefix = TakeDefaultPrefix(type);
    return prefix;
}

std::string VariableAllocator::TakeDefaultPrefix(VariableType type) {
    std::string &stored = default_prefixes_[VariableTypeIndex(type)];
    std::string taken = stored;
    stored += '\'';
    return taken;
}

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
        auto it = explicit_names_.find(id);
        if (it != explicit_names_.end()) return it->second;
    }
    auto after = std::upper_bound(naming_ranges_.begin(), naming_ranges_.end(), std::uint64_t{id},
                                  [](std::uint64_t v, const NamingRange &range) { return v < range.first_id; });
    if (after == naming_ranges_.begin()) return {};
    const NamingRange &range = *(after - 1);
    if (id - range.first_id >= range.count) return {};
    return FormatDefaultName(range, id);
}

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

void VariableAllocator::SetName(IndexType id, std::string name) { explicit_names_[id] = std::move(name); }

}  // namespace libzel
