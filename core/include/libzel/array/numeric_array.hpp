// Owning arrays of plain numbers: the results that leave the library as
// NumPy arrays (comparisons give bool, evaluations double).
//
// Invariants:
// 1. The elements are row-major and contiguous, one per position of the
//    shape (one for the empty shape, none when an extent is 0).
// 2. The element count was checked for overflow before the allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "libzel/array/poly_array.hpp"

namespace libzel {

template <typename T>
class NumericArray {
  public:
    NumericArray() = default;
    // Elements left uninitialised; ArrayTooLarge when their bytes do not fit.
    explicit NumericArray(std::span<const std::size_t> shape)
        : shape_(shape.begin(), shape.end()), size_(CheckedElementCount(shape)) {
        if (size_ > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T)) throw ArrayTooLarge();
        data_ = std::make_unique_for_overwrite<T[]>(size_);
    }

    T *data() noexcept { return data_.get(); }
    const T *data() const noexcept { return data_.get(); }
    const std::vector<std::size_t> &shape() const noexcept { return shape_; }
    std::size_t dimension() const noexcept { return shape_.size(); }
    std::size_t size() const noexcept { return size_; }

  private:
    std::vector<std::size_t> shape_;
    std::size_t size_ = 0;
    std::unique_ptr<T[]> data_;
};

}  // namespace libzel
