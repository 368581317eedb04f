// The sparse form of a matrix objective, written straight from its arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "libzel/poly/quad_csr.hpp"
#include "libzel/poly/symbols.hpp"
#include "libzel/poly/variable_type.hpp"

namespace libzel::detail {

// x^T Q x + p^T x + c over the n variables first, first + 1, ... of the
// given types (Q row-major, n x n).
struct MatrixTerms {
    const double *quadratic;
    const double *linear;
    double constant;
    std::size_t n;
    IndexType first;
    std::span<const VariableType> types;
};

// The form PolyBuilder makes from the same terms when it keeps its sparse
// form with the variable count `none_id`: entries within 1e-10 of zero are
// skipped, Q[i][j] and Q[j][i] sum into one entry, the diagonal follows the
// monomial rules, and every sum is taken in the order the terms come (Q row
// by row, then p, then c), so the result is the same to the bit.
QuadCsr BuildMatrixSparseForm(const MatrixTerms &terms, std::uint32_t none_id);

}  // namespace libzel::detail
