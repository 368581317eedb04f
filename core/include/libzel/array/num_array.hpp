// Typed, non-owning views of arrays of numbers (NumPy arrays, read in place).
//
// A NumArray<T> is valid only while the memory it was made from is alive.
// Boolean data is viewed as bytes (Bool8): NumPy may hold any byte in a bool
// array and a C++ bool must be 0 or 1; a nonzero byte is true.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "libzel/array/numeric_array.hpp"
#include "libzel/array/poly_array.hpp"

namespace libzel {

enum class Bool8 : std::uint8_t {};

// Strides count elements and may be negative; an axis of extent 1 gets
// stride 0, as in PolyArray.
template <typename T>
class NumArray {
  public:
    using value_type = T;

    NumArray(const T *data, std::vector<std::size_t> shape, std::vector<std::ptrdiff_t> strides)
        : data_(data), shape_(std::move(shape)), strides_(std::move(strides)) {
        size_ = 1;
        for (std::size_t k = 0; k < shape_.size(); ++k) {
            if (shape_[k] == 1) strides_[k] = 0;
            size_ *= shape_[k];
        }
    }

    const T *data() const noexcept { return data_; }
    const std::vector<std::size_t> &shape() const noexcept { return shape_; }
    const std::vector<std::ptrdiff_t> &strides() const noexcept { return strides_; }
    std::size_t dimension() const noexcept { return shape_.size(); }
    std::size_t size() const noexcept { return size_; }

  private:
    const T *data_;
    std::vector<std::size_t> shape_;
    std::vector<std::ptrdiff_t> strides_;
    std::size_t size_ = 0;
};

// Alternative order: int64, int32, int16, int8, uint64, uint32, uint16,
// uint8, bool, float64, float32.
using NumArrayVariant =
    std::variant<NumArray<std::int64_t>, NumArray<std::int32_t>, NumArray<std::int16_t>, NumArray<std::int8_t>,
                 NumArray<std::uint64_t>, NumArray<std::uint32_t>, NumArray<std::uint16_t>, NumArray<std::uint8_t>,
                 NumArray<Bool8>, NumArray<double>, NumArray<float>>;

// F(T) for each element type of NumArrayVariant, in its order: the one list
// that explicit instantiations per element type are written from.
#define LIBZEL_FOR_EACH_NUMBER_TYPE(F)                                                                          \
    F(std::int64_t) F(std::int32_t) F(std::int16_t) F(std::int8_t) F(std::uint64_t) F(std::uint32_t)          \
    F(std::uint16_t) F(std::uint8_t) F(Bool8) F(double) F(float)
#define LIBZEL_COUNT_NUMBER_TYPE(T) +1
static_assert(0 LIBZEL_FOR_EACH_NUMBER_TYPE(LIBZEL_COUNT_NUMBER_TYPE) == std::variant_size_v<NumArrayVariant>);

// The number a NumPy element stands for: int64 and uint64 round to the
// nearest double, the narrower integers and float32 convert exactly.
template <typename T>
constexpr double NumberToDouble(T value) noexcept {
    return static_cast<double>(value);
}
constexpr double NumberToDouble(Bool8 value) noexcept { return static_cast<std::uint8_t>(value) != 0 ? 1.0 : 0.0; }

// The element at row-major position 0 (the array must not be empty).
template <typename T>
double FirstNumber(const NumArray<T> &array) noexcept {
    return NumberToDouble(*array.data());
}

// A new owning array of the constant polynomials of the numbers.
PolyArray CreatePolyArray(const NumArrayVariant &array);

// The numbers as doubles (NumberToDouble), row-major whatever the strides.
NumericArray<double> ConvertToDoubleArray(const NumArrayVariant &array);

}  // namespace libzel
