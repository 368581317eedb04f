// NumPy array operands as typed views: every road that takes a NumPy array
// converts it here once, then visits the typed view.
#pragma once

#include <utility>
#include <variant>

#include "libzel/array/num_array.hpp"
#include "operators/operand.hpp"

namespace vantrel {

// The typed view of an imported array; std::invalid_argument ("incompatible
// with ... tensor") for non-CPU, vectorised or unsupported element types.
libzel::NumArrayVariant ImportNumbers(const NdArrayOperand &operand);
// A Boolean array as bytes.
libzel::NumArray<libzel::Bool8> ImportNumbers(const BoolNdArrayOperand &operand);

// f(NumArray<T>) for the array's element type T.
template <typename F>
decltype(auto) VisitNumbers(const NdArrayOperand &operand, F &&f) {
    return std::visit(std::forward<F>(f), ImportNumbers(operand));
}
template <typename F>
decltype(auto) VisitNumbers(const BoolNdArrayOperand &operand, F &&f) {
    return std::forward<F>(f)(ImportNumbers(operand));
}

}  // namespace vantrel
