// The n-dimensional array of polynomials.
//
// Invariants:
// 1. A PolyArray is a handle: an owner keeping a buffer of Poly alive, a
//    pointer to the first element, a shape and strides. Copying a PolyArray
//    makes a second handle on the same elements, never a deep copy.
// 2. Views (indexing, transposes, reshapes) are PolyArrays too: their element
//    pointer points into another array's buffer and their owner shares that
//    buffer's ownership, so a view never outlives its elements.
// 3. Strides count elements and may be negative or zero; an axis of extent 1
//    always has stride 0. Only the row-major iterator (never the buffer
//    order) visits a view's elements.
// 4. Every array this library allocates is row-major and its element count
//    has been checked for overflow before the allocation.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "libzel/poly/poly.hpp"

namespace libzel {

using PolyBuffer = std::shared_ptr<Poly[]>;

// Row-major walk over strided elements; Element is Poly or const Poly.
template <typename Element>
class StridedIterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Poly;
    using difference_type = std::ptrdiff_t;
    using pointer = Element *;
    using reference = Element &;

    StridedIterator() = default;
    StridedIterator(Element *data, std::span<const std::size_t> shape, std::span<const std::ptrdiff_t> strides,
                    std::size_t position)
        : data_(data), shape_(shape), strides_(strides), index_(shape.size(), 0), position_(position) {}

    reference operator*() const { return data_[offset_]; }
    pointer operator->() const { return data_ + offset_; }
    StridedIterator &operator++() {
        ++position_;
        for (std::size_t k = shape_.size(); k-- > 0;) {
            offset_ += strides_[k];
            if (++index_[k] < shape_[k]) break;
            offset_ -= strides_[k] * static_cast<std::ptrdiff_t>(shape_[k]);
            index_[k] = 0;
        }
        return *this;
    }
    StridedIterator operator++(int) {
        StridedIterator before(*this);
        ++*this;
        return before;
    }
    friend bool operator==(const StridedIterator &a, const StridedIterator &b) { return a.position_ == b.position_; }

  private:
    Element *data_ = nullptr;
    std::span<const std::size_t> shape_;
    std::span<const std::ptrdiff_t> strides_;
    std::vector<std::size_t> index_;
    std::ptrdiff_t offset_ = 0;
    std::size_t position_ = 0;
};

class PolyArray {
  public:
    using iterator = StridedIterator<Poly>;
    using const_iterator = StridedIterator<const Poly>;

    // A 0-d array holding one zero polynomial.
    PolyArray();
    // Elements from `data` on, kept alive by `owner`; strides of axes of
    // extent 1 become 0.
    PolyArray(PolyBuffer owner, Poly *data, std::vector<std::size_t> shape, std::vector<std::ptrdiff_t> strides);

    Poly *data() noexcept { return data_; }
    const Poly *data() const noexcept { return data_; }
    const std::vector<std::size_t> &shape() const noexcept { return shape_; }
    const std::vector<std::ptrdiff_t> &strides() const noexcept { return strides_; }
    std::size_t dimension() const noexcept { return shape_.size(); }
    std::size_t size() const noexcept { return size_; }
    const PolyBuffer &owner() const noexcept { return owner_; }

    iterator begin() { return {data_, shape_, strides_, 0}; }
    iterator end() { return {data_, shape_, strides_, size_}; }
    const_iterator begin() const { return {data_, shape_, strides_, 0}; }
    const_iterator end() const { return {data_, shape_, strides_, size_}; }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

  private:
    PolyBuffer owner_;
    Poly *data_ = nullptr;
    std::vector<std::size_t> shape_;
    std::vector<std::ptrdiff_t> strides_;
    std::size_t size_ = 0;
};

// Refusal of an allocation whose byte count does not fit; Python shows it as
// MemoryError "bad array new length".
class ArrayTooLarge : public std::bad_array_new_length {
  public:
    const char *what() const noexcept override { return "bad array new length"; }
};

// The product of the extents; std::overflow_error "array size overflow: ..."
// when it passes 2^64 - 1 before a zero extent ends the walk.
std::size_t CheckedElementCount(std::span<const std::size_t> shape);

// ArrayTooLarge when the bytes of `n` polynomials do not fit.
void CheckPolyStorage(std::size_t n);

// `n` zero polynomials; ArrayTooLarge when their bytes do not fit.
PolyBuffer AllocatePolys(std::size_t n);

// Storage for `n` polynomials not yet made (large arrays on the large-block
// pool); ArrayTooLarge when their bytes do not fit.
Poly *AllocatePolyStorage(std::size_t n);
void FreePolyStorage(Poly *storage, std::size_t n) noexcept;
// The owner of `n` polynomials made in storage from AllocatePolyStorage: the
// last handle destroys them and frees the storage (also when making the
// owner itself fails).
PolyBuffer OwnPolys(Poly *polys, std::size_t n);

// The row-major strides of a shape (0 for axes of extent 1).
std::vector<std::ptrdiff_t> RowMajorStrides(std::span<const std::size_t> shape);

// A new array of zero polynomials.
PolyArray CreatePolyArray(std::span<const std::size_t> shape);
inline PolyArray CreatePolyArray(const std::vector<std::size_t> &shape) {
    return CreatePolyArray(std::span<const std::size_t>(shape));
}
// An array over a filled buffer holding the shape's product of elements in
// row-major order.
PolyArray CreatePolyArray(PolyBuffer buffer, std::span<const std::size_t> shape);
// A 0-d array holding a copy of `poly`.
PolyArray CreatePolyArray(const Poly &poly);

// A new array over `array`'s elements from `data` on, with the given shape
// and strides, sharing `array`'s ownership.
PolyArray ShareElements(const PolyArray &array, const Poly *data, std::vector<std::size_t> shape,
                        std::vector<std::ptrdiff_t> strides);

// A new owning array with copies of the elements in row-major order; with
// `flatten` it is one-dimensional.
PolyArray CopyPolyArray(const PolyArray &array, bool flatten);

}  // namespace libzel
