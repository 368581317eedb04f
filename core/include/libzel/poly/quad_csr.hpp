// The sparse quadratic form: a polynomial of degree at most two in compressed
// rows over variable ids.
//
// Invariants (every producer keeps them, every reader relies on them):
// 1. `row_ids` is strictly ascending; the row `none_id` is always present and
//    always last, also when empty; every other row holds at least one entry.
//    The zero polynomial is row_ids [none_id], row_offsets [0, 0].
// 2. Within a row `col_ids` is strictly ascending, so the constant
//    (none_id, none_id), when present, is the last entry of the form.
// 3. In a variable row r every column c satisfies r <= c < none_id; r == c
//    only for the square of an Integer or Real variable.
// 4. No stored value v satisfies -1e-10 <= v <= 1e-10 (inf and NaN may be
//    stored).
// 5. `none_id` is greater than every variable id in the form.
// 6. For a given `none_id` one set of terms has exactly one form.
//
// A form is shared as std::shared_ptr<const QuadCsr> (made by ShareQuadCsr)
// and never changed once shared.
#pragma once

#include "libzel/memory.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace libzel::detail {

// Storage of the form's arrays and of the builder's packed terms.
template <typename T>
using QuadArray = std::vector<T, HeapAllocator<T>>;

struct QuadCsr {
    QuadArray<std::uint32_t> row_ids;
    QuadArray<std::uint64_t> row_offsets;
    QuadArray<std::uint32_t> col_ids;
    QuadArray<double> values;
    std::uint32_t none_id = 0;

    // Element-wise maps; each declines (returns nothing) when a value would
    // land within the zero tolerance, so the caller can fall back to the
    // term table.
    std::optional<QuadCsr> TryScale(double factor) const;
    std::optional<QuadCsr> TryNegate() const;
    std::optional<QuadCsr> TryDivide(double divisor) const;
};

// The shared handle of a finished form. The form is made as a non-const
// object, so that a polynomial holding the only handle may add to it.
inline std::shared_ptr<const QuadCsr> ShareQuadCsr(QuadCsr form) {
    return std::make_shared<QuadCsr>(std::move(form));
}

// A term of degree at most two as one key: row in the high half, column in
// the low half, the none id standing for "no variable".
constexpr std::uint64_t PackQuadKey(std::uint32_t row, std::uint32_t col) {
    return (std::uint64_t{row} << 32) | col;
}
constexpr std::uint32_t QuadKeyRow(std::uint64_t key) { return static_cast<std::uint32_t>(key >> 32); }
constexpr std::uint32_t QuadKeyColumn(std::uint64_t key) { return static_cast<std::uint32_t>(key); }

// A read-only view of packed keys and their coefficients; keys may repeat and
// coefficients may be zero.
struct QuadTermBlock {
    std::span<const std::uint64_t> keys;
    std::span<const double> coefficients;
};

// Sums duplicate keys, drops sums within 1e-10 and sorts every row. The
// result does not depend on the chunk count the pool gives it.
QuadCsr BuildQuadCsr(std::span<const QuadTermBlock> blocks, unsigned int none_id);

// One cell for every (row, column) a form over ids below `none_id` can hold:
// the upper triangle of the variable rows, then the none row. Terms added
// into their cells in input order and read out row by row give the form
// BuildQuadCsr gives for the same terms in that order, in one pass over the
// terms; it pays while the cells are no more than about twice the terms.
class DenseQuadTable {
  public:
    static std::uint64_t CellCount(std::uint32_t none_id);

    explicit DenseQuadTable(std::uint32_t none_id);

    // row <= col < none_id, or row == none_id and col <= none_id.
    void Add(std::uint32_t row, std::uint32_t col, double c) {
        used_rows_[row] = 1;
        cells_[row_bases_[row] + col] += c;
    }
    // values[k] * factor into the cell of the pair {ids[k], j}, j < none_id,
    // for k from 0 up to the first id equal to j or not below none_id; the
    // count added.
    std::size_t AddPairsWith(std::span<const std::uint32_t> ids, std::uint32_t j, std::span<const double> values,
                             double factor) {
        // Locals, since a store through the byte flags may alias every member.
        double *const cells = cells_.data();
        const std::uint64_t *const bases = row_bases_.data();
        std::uint8_t *const used = used_rows_.data();
        const std::uint32_t none = none_id_;
        double *const row_j = cells + bases[j];
        used[j] = 1;  // harmless when no id lies above j: an empty used row is dropped
        std::size_t k = 0;
        for (; k < ids.size(); ++k) {
            const std::uint32_t i = ids[k];
            const double c = values[k] * factor;
            if (i < j) {
                used[i] = 1;
                cells[bases[i] + j] += c;
            } else if (i > j && i < none) {
                row_j[i] += c;
            } else {
                break;
            }
        }
        return k;
    }
    std::uint32_t none_id() const noexcept { return none_id_; }

    // The form; `max_entries` bounds its entry count (the terms added do).
    QuadCsr Finish(std::uint64_t max_entries) const;

  private:
    std::uint32_t none_id_;
    QuadArray<std::uint64_t> row_bases_;
    QuadArray<double> cells_;
    QuadArray<std::uint8_t> used_rows_;
};

// The form of the sum of `forms`, each input's own none id read as `none_id`.
// The span holds at least one form.
QuadCsr MergeQuadCsrMany(std::span<const QuadCsr *const> forms, unsigned int none_id);

}  // namespace libzel::detail
