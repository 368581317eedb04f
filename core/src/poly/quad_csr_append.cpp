// Adding a few terms to a form where the result keeps the order that a term
// table would give: the form's entries, then the new keys in the order given.
// That holds when every new key comes after all entries before it, so the
// additions are value updates and appends at the end of the storage order.
#include <algorithm>
#include <optional>

#include "libzel/poly/poly.hpp"
#include "libzel/poly/quad_csr.hpp"
#include "libzel/poly/tolerance.hpp"
#include "sparse_addition.hpp"

namespace libzel::detail {
namespace {

// The index of the entry of key (row, col), if the form holds it.
std::optional<std::uint64_t> FindEntry(const QuadCsr &form, std::uint32_t row, std::uint32_t col) {
    auto r = std::lower_bound(form.row_ids.begin(), form.row_ids.end(), row);
    if (r == form.row_ids.end() || *r != row) return std::nullopt;
    const auto i = static_cast<std::size_t>(r - form.row_ids.begin());
    auto first = form.col_ids.begin() + static_cast<std::ptrdiff_t>(form.row_offsets[i]);
    auto last = form.col_ids.begin() + static_cast<std::ptrdiff_t>(form.row_offsets[i + 1]);
    auto c = std::lower_bound(first, last, col);
    if (c == last || *c != col) return std::nullopt;
    return static_cast<std::uint64_t>(c - form.col_ids.begin());
}

// The packed key of the form's last entry in storage order.
std::optional<std::uint64_t> LastKey(const QuadCsr &form) {
    if (form.values.empty()) return std::nullopt;
    const std::size_t rows = form.row_ids.size();
    const auto &offsets = form.row_offsets;
    // Variable rows are never empty, so without a none-row entry the last
    // entry closes the last variable row.
    const std::size_t row = offsets[rows] > offsets[rows - 1] ? rows - 1 : rows - 2;
    return PackQuadKey(form.row_ids[row], form.col_ids.back());
}

// A key the form can hold under its none id (invariants 3 and 5).
bool FitsForm(const QuadCsr &form, std::uint32_t row, std::uint32_t col) {
    if (row == form.none_id) return col <= form.none_id;
    return row <= col && col < form.none_id;
}

void Append(QuadCsr &form, std::uint32_t row, std::uint32_t col, double value) {
    form.col_ids.push_back(col);
    form.values.push_back(value);
    const std::size_t rows = form.row_ids.size();
    if (row != form.none_id) {
        // The none row is empty here: a new quadratic key after a linear one
        // would not be last in storage order.
        if (rows < 2 || form.row_ids[rows - 2] != row) {
            form.row_ids.insert(form.row_ids.end() - 1, row);
            form.row_offsets.insert(form.row_offsets.end() - 1, form.row_offsets.back());
        }
        ++form.row_offsets[form.row_offsets.size() - 2];
    }
    ++form.row_offsets.back();
}

}  // namespace

std::optional<std::uint64_t> CountAddedInStorageOrder(const QuadCsr &form, QuadTermBlock terms) {
    std::optional<std::uint64_t> last = LastKey(form);
    std::uint64_t added = 0;
    for (std::size_t k = 0; k < terms.keys.size(); ++k) {
        const double c = terms.coefficients[k];
        if (IsWithinZeroTolerance(c)) continue;
        const std::uint64_t key = terms.keys[k];
        const std::uint32_t row = QuadKeyRow(key), col = QuadKeyColumn(key);
        if (!FitsForm(form, row, col)) return std::nullopt;
        if (auto entry = FindEntry(form, row, col)) {
            // A vanishing sum would be erased, which a table does by moving
            // its last term into the gap.
            if (IsWithinZeroTolerance(form.values[*entry] + c)) return std::nullopt;
            continue;
        }
        if (last && key <= *last) return std::nullopt;
        last = key;
        ++added;
    }
    return added;
}

void AddInStorageOrder(QuadCsr &form, QuadTermBlock terms) noexcept {
    for (std::size_t k = 0; k < terms.keys.size(); ++k) {
        const double c = terms.coefficients[k];
        if (IsWithinZeroTolerance(c)) continue;
        const std::uint32_t row = QuadKeyRow(terms.keys[k]), col = QuadKeyColumn(terms.keys[k]);
        if (auto entry = FindEntry(form, row, col)) {
            form.values[*entry] += c;
        } else {
            Append(form, row, col, c);
        }
    }
}

void ReserveRoom(QuadCsr &form, std::uint64_t entries) {
    const auto grow = [](auto &array, std::uint64_t extra) {
        if (array.capacity() - array.size() < extra) array.reserve(std::max(array.size() + extra, 2 * array.size()));
    };
    grow(form.row_ids, entries);
    grow(form.row_offsets, entries);
    grow(form.col_ids, entries);
    grow(form.values, entries);
}

QuadCsr CopyWithRoom(const QuadCsr &form, std::uint64_t entries) {
    QuadCsr copy;
    copy.none_id = form.none_id;
    const auto reserve_copy = [](auto &to, const auto &from, std::uint64_t extra) {
        to.reserve(from.size() + extra);
        to.assign(from.begin(), from.end());
    };
    reserve_copy(copy.row_ids, form.row_ids, entries);
    reserve_copy(copy.row_offsets, form.row_offsets, entries);
    reserve_copy(copy.col_ids, form.col_ids, entries);
    reserve_copy(copy.values, form.values, entries);
    return copy;
}

bool AddKeepingSparseForm(std::shared_ptr<const QuadCsr> &form, std::span<const std::pair<Symbols, double>> terms) {
    // Few: a form this much larger than the addend is worth keeping; a small
    // one costs little as a table.
    constexpr std::size_t kFewTermsRatio = 8;
    if (!form || terms.empty() || terms.size() > form->values.size() / kFewTermsRatio) return false;
    // Traced, the sum leaves the form, so the line that tells it is written.
    if (IsPolyTraceEnabled()) return false;
    const std::uint32_t none = form->none_id;
    QuadArray<std::uint64_t> keys(terms.size());
    QuadArray<double> coefficients(terms.size());
    for (std::size_t k = 0; k < terms.size(); ++k) {
        const Symbols &key = terms[k].first;
        if (key.size() > 2 || (!key.empty() && key[key.size() - 1] >= none)) return false;
        keys[k] = key.size() == 2 ? PackQuadKey(key[0], key[1]) : PackQuadKey(none, key.empty() ? none : key[0]);
        coefficients[k] = terms[k].second;
    }
    const QuadTermBlock block{keys, coefficients};
    const std::optional<std::uint64_t> added = CountAddedInStorageOrder(*form, block);
    if (!added) return false;
    if (form.use_count() == 1) {
        // Every form is made non-const (ShareQuadCsr), and no one else sees this one.
        auto &own = const_cast<QuadCsr &>(*form);
        ReserveRoom(own, *added);
        AddInStorageOrder(own, block);
    } else {
        QuadCsr copy = CopyWithRoom(*form, *added);
        AddInStorageOrder(copy, block);
        form = ShareQuadCsr(std::move(copy));
    }
    return true;
}

}  // namespace libzel::detail
