// The quadratic form of a numeric matrix between two vectors over one set of
// distinct variables (`x @ Q @ x`, `einsum("i,ij,j->", x, Q, x)`), written
// straight into its sparse form in parallel row blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "libzel/poly/poly.hpp"

namespace libzel::detail {

// Σ_k Σ_l c(k, l) · x[left_ids[k]] · x[right_ids[l]], where the pair (k, l)
// has the number w = columns[l][k * step] and the coefficient
// c = (w · left_coefficients[k]) · right_coefficients[l]; a pair whose w lies
// within the zero tolerance adds nothing. The general roads form each pair's
// coefficient this way too. With distinct ids on each side and one set on
// both, a cell of the result gets at most two addends, so the order in which
// they come does not change its sum; the constant (the squares of Ising
// variables) is summed in the order of l, as they sum it.
struct DenseQuadraticForm {
    std::span<const IndexType> left_ids, right_ids;
    std::span<const double> left_coefficients, right_coefficients;
    std::span<const double *const> columns;
    std::ptrdiff_t step = 0;
};

// The form's polynomial, the same as a builder over `allocator` given the
// `expected` term products would build; nothing when that builder would not
// bet on the sparse form, the ids on a side repeat, or the two sides are not
// one set of variables. Uses up to `threads` threads of the pool.
std::optional<Poly> BuildDenseQuadraticForm(const std::shared_ptr<VariableAllocator> &allocator,
                                            const DenseQuadraticForm &form, std::uint64_t expected,
                                            std::size_t threads);

// The scalar product of two vectors of polynomials when it is such a form:
// the left elements linear sparse forms over one list of ids (the elements of
// `x @ Q`), the right ones single variables over the same ids. Element l of
// each side stands at left[left_start + l * left_step] and likewise right.
std::optional<Poly> BuildDenseQuadraticProduct(const Poly *left, std::ptrdiff_t left_start, std::ptrdiff_t left_step,
                                               const Poly *right, std::ptrdiff_t right_start,
                                               std::ptrdiff_t right_step, std::size_t count,
                                               const std::shared_ptr<VariableAllocator> &allocator,
                                               std::size_t threads);

}  // namespace libzel::detail
