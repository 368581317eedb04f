/*
 * Reads a polynomial once to find the highest degree at which each variable type occurs, whether
 * the coefficients are finite, and which variables are used. ScanPoly picks the path for packed
 * sparse forms or for plain terms, and FlagVariables does the marking alone. Both add to a
 * caller's flag vector that is indexed by bare id, so one vector can gather several polynomials as
 * long as their ids come from the same numbering.
 */
#include "libzel/conversion/poly_scan.hpp"

#include <algorithm>
#include <cmath>

#include "libzel/poly/quad_csr.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel::detail {
namespace {

bool AllFinite(const double *values, std::size_t n) {
    // No early exit: the plain loop vectorises, and NaN is rare.
    bool finite = true;
    for (std::size_t i = 0; i < n; ++i) finite &= std::isfinite(values[i]);
    return finite;
}

PolyScan ScanSparse(const QuadCsr &form, const VariableAllocator &allocator, std::uint8_t *used) {
    const std::vector<VariableRecord> &records = allocator.records();
    // Bit t of `quadratic` (`linear`) is set when a term of degree two (one)
    // holds a variable of type t.
    unsigned quadratic = 0, linear = 0;
    const std::size_t rows = form.row_ids.size();
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint32_t row = form.row_ids[r];
        const std::uint64_t begin = form.row_offsets[r], end = form.row_offsets[r + 1];
        // The row none_id holds the terms with at most one variable, and a constant has none_id as
        // its column too. Entries of other rows count as quadratic.
        unsigned &types = row == form.none_id ? linear : quadratic;
        if (row != form.none_id) {
            // Marking the row's variable once here spares the inner loop from repeating it for
            // each entry.
            types |= 1U << static_cast<unsigned>(records[row].type);
            if (used != nullptr) used[row] = 1;
        }
        for (std::uint64_t e = begin; e < end; ++e) {
            const std::uint32_t column = form.col_ids[e];
            if (column == form.none_id) continue;
            types |= 1U << static_cast<unsigned>(records[column].type);
            if (used != nullptr) used[column] = 1;
        }
    }
    PolyScan scan;
    for (std::size_t t = 0; t < scan.degrees.size(); ++t) {
        // Degree two outranks one: for x y + 3 s with x, y binary and s Ising, the binary slot
        // gets 2 and the Ising slot 1.
        scan.degrees[t] = (quadratic >> t) & 1U ? 2 : (linear >> t) & 1U ? 1 : 0;
    }
    scan.finite = AllFinite(form.values.data(), form.values.size());
    return scan;
}

PolyScan ScanTerms(const Poly &poly, const VariableAllocator *allocator, std::uint8_t *used) {
    PolyScan scan;
    for (const auto &[key, c] : poly.terms()) {
        scan.finite &= std::isfinite(c);
        if (key.empty()) continue;
        // The length of the whole key counts for each type in it, so x s gives degree 2 to both
        // binary and Ising. Longer keys are cut to kDegreeCap.
        const int d = std::min(static_cast<int>(key.size()), kDegreeCap);
        for (IndexType id : key) {
            int &entry = scan.degrees[static_cast<std::size_t>(allocator->record(id).type)];
            entry = std::max(entry, d);
            if (used != nullptr) used[id] = 1;
        }
    }
    return scan;
}

}  // namespace

// Only sets flags and grows the vector, never clears, so flags from earlier calls survive.
void FlagVariables(const Poly &poly, std::vector<std::uint8_t> &used) {
    const VariableAllocator *allocator = poly.allocator().get();
    if (allocator == nullptr) return;
    if (used.size() < allocator->size()) used.resize(allocator->size(), 0);
    if (const auto &form = poly.sparse_form()) {
        for (std::uint32_t row : form->row_ids) {
            if (row != form->none_id) used[row] = 1;
        }
        for (std::uint32_t column : form->col_ids) {
            if (column != form->none_id) used[column] = 1;
        }
        return;
    }
    for (const auto &[key, c] : poly.terms()) {
        for (IndexType id : key) used[id] = 1;
    }
}

PolyScan ScanPoly(const Poly &poly, std::vector<std::uint8_t> *used) {
    const VariableAllocator *allocator = poly.allocator().get();
    if (allocator == nullptr) {
        // No variable, at most a constant.
        PolyScan scan;
        for (const auto &[key, c] : poly) scan.finite &= std::isfinite(c);
        return scan;
    }
    std::uint8_t *flags = nullptr;
    if (used != nullptr) {
        if (used->size() < allocator->size()) used->resize(allocator->size(), 0);
        // The pointer is taken after the resize, which may move the storage.
        flags = used->data();
    }
    if (poly.sparse_form()) return ScanSparse(*poly.sparse_form(), *allocator, flags);
    return ScanTerms(poly, allocator, flags);
}

}  // namespace libzel::detail
