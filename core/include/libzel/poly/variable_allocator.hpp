// The registry behind a group of polynomials: ids, types, bounds and names.
//
// Ids are dense from 0 and equal the record's position. The allocator only
// grows: no variable is removed, renumbered or retyped. Names are computed on
// demand from naming ranges (a run of unnamed scalars, or a whole array)
// unless a variable carries an explicit name.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "libzel/poly/symbols.hpp"
#include "libzel/poly/variable_type.hpp"

namespace libzel {

struct VariableRecord {
    IndexType id;
    VariableType type;
    std::optional<double> lower_bound;
    std::optional<double> upper_bound;

    // Both leave the record unchanged when they refuse the value.
    void SetLowerBound(std::optional<double> value);
    void SetUpperBound(std::optional<double> value);
    // Binary and Ising variables carry no bounds: accepts (and ignores) one
    // that their domain already satisfies, refuses any other.
    void CheckDomainBound(double value, bool is_lower) const;
    bool IsValidValue(double value) const;
    // The value an evaluation gives the variable when it has none: 0 when
    // the bounds admit it, else the upper bound if set, else the lower.
    double FallbackValue() const;
};

struct NamingRange {
    std::uint64_t first_id;
    std::uint64_t count;
    std::uint64_t first_index;
    std::string prefix;
    std::vector<std::uint64_t> shape;
};

namespace detail {

// Ids and the none id (the variable count) are 32-bit: refuses a count that
// would not fit.
void CheckVariableCount(std::uint64_t current, std::uint64_t added);

}  // namespace detail

class VariableAllocator {
  public:
    VariableAllocator();

    IndexType Allocate(VariableType type, std::optional<double> lower, std::optional<double> upper);
    IndexType Allocate(VariableType type, std::optional<double> lower, std::optional<double> upper,
                       const std::string &name);
    // `count` unbounded variables of one type with consecutive ids, named as
    // one run of unnamed variables; returns the first id.
    IndexType Allocate(VariableType type, std::uint64_t count);
    IndexType AllocateArray(VariableType type, const std::string &name, std::span<const std::uint64_t> shape);
    IndexType AllocateArray(VariableType type, const std::string &name, std::span<const std::uint64_t> shape,
                            std::optional<double> lower, std::optional<double> upper);

    std::string &ActivePrefix(VariableType type);
    std::string TakeDefaultPrefix(VariableType type);
    void AddNamingRange(std::uint64_t first_id, std::uint64_t count, std::uint64_t first_index,
                        const std::string &prefix);

    std::string GetName(IndexType id) const;
    static std::string FormatDefaultName(const NamingRange &range, IndexType id);
    void SetName(IndexType id, std::string name);

    // A new allocator holding the variables whose flag in `used` is set, in
    // id order and renumbered densely, each with its type, bounds and name;
    // prefixes and per-type counters are copied, so later variables go on
    // with this allocator's numbering.
    VariableAllocator CopyUsed(std::span<const std::uint8_t> used) const;

    std::size_t size() const noexcept { return records_.size(); }
    // Room for `count` variables in all, so that a reader that knows how many
    // it will issue gets no spare capacity.
    void Reserve(std::size_t count) { records_.reserve(count); }
    const std::vector<VariableRecord> &records() const noexcept { return records_; }
    const VariableRecord &record(IndexType id) const { return records_[id]; }
    VariableRecord &record(IndexType id) { return records_[id]; }
    const std::vector<NamingRange> &naming_ranges() const noexcept { return naming_ranges_; }

  private:
    IndexType AppendRecord(VariableType type, std::optional<double> lower, std::optional<double> upper);
    IndexType AllocateArrayImpl(VariableType type, const std::string &name, std::span<const std::uint64_t> shape,
                                std::optional<double> lower, std::optional<double> upper);

    std::vector<VariableRecord> records_;
    std::vector<NamingRange> naming_ranges_;
    std::unordered_map<IndexType, std::string> explicit_names_;
    std::array<std::string, kVariableTypeCount> default_prefixes_;
    std::array<std::string, kVariableTypeCount> active_prefixes_;
    std::array<std::uint32_t, kVariableTypeCount> counters_{};
};

}  // namespace libzel
