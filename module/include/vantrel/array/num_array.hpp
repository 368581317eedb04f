// Typed, non-owning views of NumPy arrays, read in place.
//
// A NumArray<T> is valid only while the ndarray handle it was made from is
// alive. Boolean data is viewed as bytes (Bool8): NumPy may hold any byte in
// a bool array and a C++ bool must be 0 or 1; a nonzero byte is true.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>
#include <xtensor/xarray.hpp>
#include <xtensor/xbuffer_adaptor.hpp>

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "vantrel/array/polyarray.hpp"

enum class Bool8 : std::uint8_t {};

template <typename T>
using NumArray = xt::xarray_adaptor<xt::xbuffer_adaptor<const T *, xt::no_ownership, std::allocator<T>>,
                                    xt::layout_type::dynamic, std::vector<unsigned long long>>;

// Alternative order: int64, int32, int16, int8, uint64, uint32, uint16,
// uint8, bool, float64, float32.
using NumArrayVariant =
    std::variant<NumArray<std::int64_t>, NumArray<std::int32_t>, NumArray<std::int16_t>, NumArray<std::int8_t>,
                 NumArray<std::uint64_t>, NumArray<std::uint32_t>, NumArray<std::uint16_t>, NumArray<std::uint8_t>,
                 NumArray<Bool8>, NumArray<double>, NumArray<float>>;

// Every NumPy operand is imported read-only: operands are never written, and
// read-only arrays (np.broadcast_to, flags.writeable = False) must convert.
using NdArrayOperand = nanobind::ndarray<nanobind::ro>;

namespace libzel {

// The number a NumPy element stands for: int64 and uint64 round to the
// nearest double, the narrower integers and float32 convert exactly.
template <typename T>
constexpr double NumberToDouble(T value) noexcept {
    return static_cast<double>(value);
}
constexpr double NumberToDouble(Bool8 value) noexcept { return static_cast<std::uint8_t>(value) != 0 ? 1.0 : 0.0; }

namespace detail {

// std::invalid_argument for non-CPU, vectorised or unsupported element types.
NumArrayVariant ConvertNdArray(const NdArrayOperand &array);

}  // namespace detail

// A new owning array of the constant polynomials of the numbers.
PolyArray CreatePolyArray(const NumArrayVariant &array);

}  // namespace libzel
