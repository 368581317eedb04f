// Where the pairs of every element of a matrix or dot product lie in the two
// operands: the shape rules and messages of matmul and dot, applied to
// shapes and strides only, so every element type shares them.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace libzel::detail {

// The shape and the element strides through which one operand is read.
struct OperandLayout {
    std::span<const std::size_t> shape;
    std::span<const std::ptrdiff_t> strides;
};

// Result element e = (h * rows + i) * cols + j, in row-major order of
// `shape`, is the sum over l < inner of
//   left[left_rows[e / cols] + l * left_step] *
//   right[right_cols[(e / (rows * cols)) * cols + e % cols] + l * right_step].
// The offset tables are left empty when the result has no element.
struct ProductPlan {
    std::vector<std::size_t> shape;
    bool scalar = false;  // a Poly, not an array (two 1-D operands)
    std::size_t rows = 0, cols = 0, inner = 0;
    std::vector<std::ptrdiff_t> left_rows, right_cols;
    std::ptrdiff_t left_step = 0, right_step = 0;
};

// matmul's gufunc (n?,k),(k,m?)->(n?,m?) with broadcast batch axes. Throws
// the 0-d, core-dimension and "Invalid operand shapes" messages, and
// std::overflow_error for a result too large to count.
ProductPlan PlanMatMul(const OperandLayout &a, const OperandLayout &b);

// dot of operands of at least one dimension each; the 1-D pair fails as
// matmul does, the others with dot's alignment message.
ProductPlan PlanDot(const OperandLayout &a, const OperandLayout &b);

// The thread count a product may use: 1 on a pool worker, else the smallest
// of NumThreads, the pool's worker count and 16, each read once.
std::size_t ProductThreadLimit();

}  // namespace libzel::detail
