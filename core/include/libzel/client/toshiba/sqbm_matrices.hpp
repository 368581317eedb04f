// The matrices of the SQBM+ HDF5 problem: the objective as a lower-triangular
// matrix (dense, or compressed sparse rows) and the linear constraints as a
// sparse matrix with a lower and an upper side per row.
//
// Invariants:
// 1. Row and column indices are the variable ids, unchanged.
// 2. Element (i, i) holds the linear coefficient of x_i, (j, i) with j > i
//    that of x_i x_j; the constant goes to the caller's offset, never into a
//    matrix, and is never doubled.
// 3. Values are 32-bit floats; with doubling each is twice the coefficient.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "libzel/constraint/constraint_list.hpp"

namespace libzel {

class Poly;

namespace detail {

struct CsrMatrix {
    std::vector<float> data;
    std::vector<std::uint32_t> indices;
    // Row r owns [indptr[r], indptr[r + 1]).
    std::vector<std::uint32_t> indptr{0};
};

struct ConstraintCsr {
    CsrMatrix coeff;
    std::vector<float> lower;
    std::vector<float> upper;
    // The largest id in any row plus one; 0 without one.
    std::uint64_t columns = 0;
};

// One row per id up to the largest that owns an entry, each sorted by column.
// A term of three or more variables throws std::invalid_argument "Input
// polynomial must be quadratic".
CsrMatrix PolyToCsr(const Poly &poly, double &offset, bool doubling);

// n * n values, row-major; n exceeds every id. A term of three or more
// variables throws std::invalid_argument "the degree of the objective
// polynomial is too high to send as a dense matrix".
std::vector<float> PolyToDenseFloatMatrix(double &offset, const Poly &poly, std::uint64_t n, bool doubling,
                                          bool keep_constant_out);

// Each constraint's left-hand side is linear, else std::invalid_argument
// "Constraint must be linear". A strict relation is sent with the bound of
// StrictUpperBound/StrictLowerBound, less 1e-10 (more) in single precision when the
// left-hand side may take other than integer values.
ConstraintCsr BuildConstraintCsr(const std::vector<std::shared_ptr<Constraint>> &linear);

}  // namespace detail
}  // namespace libzel
