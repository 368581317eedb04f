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
#include <string_view>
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

// The names given to single variables: the bytes of every name in one
// string and one small entry per named id. A file names each of its
// variables, so a node and a string per name would outweigh the variable.
// Names come in ascending id order from allocation, which keeps the entries
// sorted and found without an index; the first name given out of that order
// builds a hash index of the entry positions, kept from then on.
class VariableNames {
  public:
    bool empty() const noexcept { return entries_.empty(); }
    std::size_t size() const noexcept { return entries_.size(); }
    // The id's name, or nothing when it has none. A view into this table,
    // valid until the next change.
    std::optional<std::string_view> Find(IndexType id) const;
    // Gives the id a name, replacing any it had.
    void Set(IndexType id, std::string_view name);
    // Room for `count` more names of `bytes` bytes in all.
    void Reserve(std::size_t count, std::size_t bytes);

  private:
    struct Entry {
        IndexType id;
        std::uint32_t size;
        std::uint64_t offset;
    };
    static constexpr std::uint32_t kEmptySlot = ~std::uint32_t{0};

    const Entry *FindEntry(IndexType id) const;
    std::uint64_t SlotOf(IndexType id) const noexcept;
    void IndexEntry(std::uint32_t position) noexcept;
    void BuildIndex(std::size_t slots);
    void Append(IndexType id, std::string_view name);
    // Gives back the bytes of replaced names once they outweigh the rest.
    void Compact();

    std::string bytes_;
    std::vector<Entry> entries_;
    // Empty while the entries are sorted by id; else a power-of-two table of
    // entry positions at most half full.
    std::vector<std::uint32_t> index_;
    int shift_ = 64;
    std::uint64_t replaced_bytes_ = 0;
};

}  // namespace detail

class VariableAllocator {
  public:
    VariableAllocator();

    IndexType Allocate(VariableType type, std::optional<double> lower, std::optional<double> upper);
    IndexType Allocate(VariableType type, std::optional<double> lower, std::optional<double> upper,
                       std::string_view name);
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
    // Room for `count` more explicit names of `bytes` bytes in all.
    void ReserveNames(std::size_t count, std::size_t bytes) { explicit_names_.Reserve(count, bytes); }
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
    detail::VariableNames explicit_names_;
    std::array<std::string, kVariableTypeCount> default_prefixes_;
    std::array<std::string, kVariableTypeCount> active_prefixes_;
    std::array<std::uint32_t, kVariableTypeCount> counters_{};
};

}  // namespace libzel
