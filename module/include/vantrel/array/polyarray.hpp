// The n-dimensional array of polynomials.
//
// A PolyArray is the xtensor adaptor over a buffer of libzel::Poly that a
// std::shared_ptr keeps alive. Copying a PolyArray makes a second handle on
// the same elements, never a deep copy. Views (indexing, transposes,
// reshapes) are PolyArrays too: their element pointer points into another
// array's buffer and their owner shares that buffer's ownership, so a view
// never outlives its elements.
//
// Every array made here is row-major; an axis of extent 1 has stride 0.
// Strides count elements and may be negative in views, so only xtensor
// iteration (never the raw storage range) visits a view's elements.
#pragma once

#include <xtensor/xarray.hpp>
#include <xtensor/xbuffer_adaptor.hpp>
#include <xtensor/xstorage.hpp>

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "libzel/poly/poly.hpp"

using PolyArray = xt::xarray_adaptor<xt::xbuffer_adaptor<libzel::Poly *, xt::no_ownership, std::shared_ptr<libzel::Poly[]>>,
                                     xt::layout_type::dynamic, std::vector<unsigned long long>>;

namespace libzel {

using PolyBuffer = std::shared_ptr<Poly[]>;

// The product of the extents; std::overflow_error "array size overflow: ..."
// when it passes 2^64 - 1 before a zero extent ends the walk.
std::size_t CheckedElementCount(std::span<const std::size_t> shape);
std::size_t CheckedElementCount(std::span<const unsigned long long> shape);

// A new array of zero polynomials.
PolyArray CreatePolyArray(const std::vector<std::size_t> &shape);
// An array over a filled buffer holding the shape's product of elements in
// row-major order.
PolyArray CreatePolyArray(PolyBuffer &&buffer, const std::vector<std::size_t> &shape);
PolyArray CreatePolyArray(PolyBuffer &&buffer, std::vector<std::size_t> &&shape);
PolyArray CreatePolyArray(PolyBuffer &&buffer, const xt::svector<std::size_t, 4> &shape);
// A 0-d array holding a copy of `poly`.
PolyArray CreatePolyArray(const Poly &poly);

// The buffer owner of an array (for a view, its parent's owner).
const PolyBuffer &OwnerOf(const PolyArray &array) noexcept;

// A new array over `array`'s elements from `data` on, with the given shape
// and strides, sharing `array`'s ownership.
PolyArray ShareElements(const PolyArray &array, const Poly *data, const std::vector<std::size_t> &shape,
                        const std::vector<std::ptrdiff_t> &strides);

// A new owning array with copies of the elements in row-major order; with
// `flatten` it is one-dimensional.
PolyArray CopyPolyArray(const PolyArray &array, bool flatten);

}  // namespace libzel
