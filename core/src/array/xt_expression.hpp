// The walk of the element-wise operator template.
//
// An operand is an array (a PolyArray or a NumArray<T>, read through its own
// strides, never copied) or a scalar (a Poly by reference, a double, a truth
// value) that meets every element. BroadcastPairs<Left, Right> computes the
// broadcast shape once (NumPy's rules; two arrays through xtensor's
// broadcasting) and visits the two elements that meet at each position, in
// row-major order of that shape.
//
// The walk knows nothing of the element operation: it calls a FunctionRef,
// so one compiled walk per pair of operand types serves every operation.
//
// This header is private to the library: no public header includes xtensor.
#pragma once

#include <xtensor/xarray.hpp>
#include <xtensor/xbuffer_adaptor.hpp>
#include <xtensor/xexception.hpp>
#include <xtensor/xfunction.hpp>

#include <cstddef>
#include <memory>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "function_ref.hpp"
#include "libzel/array/num_array.hpp"
#include "libzel/array/poly_array.hpp"
#include "strided_walk.hpp"

// xfunction names a type for loading operands as truth values from its
// operands' element types; polynomials are never loaded so, but the type
// must exist when a polynomial meets a number.
namespace xtl {
template <typename T>
struct promote_type<libzel::Poly, T> {
    using type = libzel::Poly;
};
template <typename T>
struct promote_type<T, libzel::Poly> {
    using type = libzel::Poly;
};
template <>
struct promote_type<libzel::Poly, libzel::Poly> {
    using type = libzel::Poly;
};
}  // namespace xtl

namespace libzel::detail {

template <typename T>
inline constexpr bool IsScalarOperand =
    std::is_same_v<T, Poly> || std::is_same_v<T, double> || std::is_same_v<T, Bool8>;

template <typename Operand, bool = IsScalarOperand<Operand>>
struct OperandElementOf {
    using type = Operand;
};
template <typename Operand>
struct OperandElementOf<Operand, false> {
    using type = std::remove_cvref_t<decltype(*std::declval<const Operand &>().data())>;
};
template <typename Operand>
using OperandElement = typename OperandElementOf<Operand>::type;

template <typename T>
using ReadAdaptor = xt::xarray_adaptor<xt::xbuffer_adaptor<const T *, xt::no_ownership, std::allocator<T>>,
                                       xt::layout_type::dynamic, std::vector<std::size_t>>;

template <typename Array>
ReadAdaptor<OperandElement<Array>> Adapt(const Array &array) {
    using Adaptor = ReadAdaptor<OperandElement<Array>>;
    typename Adaptor::strides_type strides(array.strides().begin(), array.strides().end());
    return Adaptor(typename Adaptor::storage_type(array.data(), array.size()), array.shape(), strides);
}

// The addresses of the two elements that meet at one position.
template <typename L, typename R>
struct ElementPair {
    const L *left;
    const R *right;
};
struct PairElements {
    template <typename L, typename R>
    ElementPair<L, R> operator()(const L &left, const R &right) const noexcept {
        return {&left, &right};
    }
};

[[noreturn]] inline void ThrowBroadcastMismatch() {
    throw std::invalid_argument("operands could not be broadcast together");
}

template <typename Left, typename Right, bool = IsScalarOperand<Left>, bool = IsScalarOperand<Right>>
class BroadcastPairs;

// Two arrays.
template <typename Left, typename Right>
class BroadcastPairs<Left, Right, false, false> {
  public:
    using LeftElement = OperandElement<Left>;
    using RightElement = OperandElement<Right>;
    using Visitor = FunctionRef<void(const LeftElement &, const RightElement &)>;

    // std::invalid_argument for shapes that do not broadcast; overflow of the
    // element count as CheckedElementCount reports it.
    BroadcastPairs(const Left &left, const Right &right)
        : left_(Adapt(left)), right_(Adapt(right)), expression_(PairElements{}, left_, right_) {
        try {
            const auto &shape = expression_.shape();
            shape_.assign(shape.begin(), shape.end());
        } catch (const xt::broadcast_error &) {
            ThrowBroadcastMismatch();
        }
        size_ = CheckedElementCount(shape_);
    }
    BroadcastPairs(const BroadcastPairs &) = delete;
    BroadcastPairs &operator=(const BroadcastPairs &) = delete;

    const std::vector<std::size_t> &shape() const noexcept { return shape_; }
    std::size_t size() const noexcept { return size_; }

    void ForEach(Visitor visit) const {
        if (size_ == 0) return;
        auto it = expression_.cbegin();
        for (std::size_t i = 0; i < size_; ++i, ++it) {
            const auto pair = *it;
            visit(*pair.left, *pair.right);
        }
    }

  private:
    using LeftAdaptor = ReadAdaptor<LeftElement>;
    using RightAdaptor = ReadAdaptor<RightElement>;

    LeftAdaptor left_;
    RightAdaptor right_;
    xt::xfunction<PairElements, const LeftAdaptor &, const RightAdaptor &> expression_;
    std::vector<std::size_t> shape_;
    std::size_t size_ = 0;
};

// An array and a scalar, or a scalar and an array: the array's own shape.
template <typename Array, typename Scalar, bool ArrayFirst>
class ScalarPairs {
  public:
    using ArrayElement = OperandElement<Array>;
    using Visitor = std::conditional_t<ArrayFirst, FunctionRef<void(const ArrayElement &, const Scalar &)>,
                                       FunctionRef<void(const Scalar &, const ArrayElement &)>>;

    ScalarPairs(const Array &array, const Scalar &scalar) : array_(array), scalar_(scalar) {}

    const std::vector<std::size_t> &shape() const noexcept { return array_.shape(); }
    std::size_t size() const noexcept { return array_.size(); }

    void ForEach(Visitor visit) const {
        const ArrayElement *data = array_.data();
        ForEachOffset(std::span<const std::size_t>(array_.shape()), std::span<const std::ptrdiff_t>(array_.strides()),
                      [&](std::ptrdiff_t offset) {
                          if constexpr (ArrayFirst) {
                              visit(data[offset], scalar_);
                          } else {
                              visit(scalar_, data[offset]);
                          }
                      });
    }

  private:
    const Array &array_;
    const Scalar &scalar_;
};

template <typename Left, typename Right>
class BroadcastPairs<Left, Right, false, true> : public ScalarPairs<Left, Right, true> {
  public:
    using ScalarPairs<Left, Right, true>::ScalarPairs;
};

template <typename Left, typename Right>
class BroadcastPairs<Left, Right, true, false> : public ScalarPairs<Right, Left, false> {
  public:
    BroadcastPairs(const Left &scalar, const Right &array) : ScalarPairs<Right, Left, false>(array, scalar) {}
};

}  // namespace libzel::detail
