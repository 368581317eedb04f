// Creation of owning arrays, the element-count check, and handles that share
// an array's buffer.
#include "libzel/array/poly_array.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "libzel/format.hpp"
#include "libzel/memory.hpp"

namespace libzel {

// An empty shape has the empty product 1 as its element count, so a default array is
// zero-dimensional and holds one zero polynomial.
PolyArray::PolyArray() : PolyArray(CreatePolyArray(std::span<const std::size_t>())) {}

PolyArray::PolyArray(PolyBuffer owner, Poly *data, std::vector<std::size_t> shape,
                     std::vector<std::ptrdiff_t> strides)
    : owner_(std::move(owner)), data_(data), shape_(std::move(shape)), strides_(std::move(strides)) {
    // Broadcasting steps over an axis of extent 1 without moving.
    for (std::size_t k = 0; k < shape_.size(); ++k) {
        if (shape_[k] == 1) strides_[k] = 0;
    }
    size_ = CheckedElementCount(shape_);
}

// Divides before multiplying so that the product cannot wrap: with e = 4, a product above max / 4
// throws. Once an extent of 0 has been met the product stays 0, and later extents cannot overflow
// it.
std::size_t CheckedElementCount(std::span<const std::size_t> shape) {
    constexpr std::size_t max = std::numeric_limits<std::size_t>::max();
    std::size_t product = 1;
    for (std::size_t e : shape) {
        if (e == 0) {
            product = 0;
        } else if (product > max / e) {
            throw std::overflow_error(
                Format("array size overflow: the product of the shape {} exceeds the maximum size {}",
                       fmt::join(shape, ", "), max));
        } else {
            product *= e;
        }
    }
    return product;
}

PolyBuffer AllocatePolys(std::size_t n) {
    Poly *polys = AllocatePolyStorage(n);
    // A zero polynomial cannot throw while it is made.
    std::uninitialized_default_construct_n(polys, n);
    return OwnPolys(polys, n);
}

void CheckPolyStorage(std::size_t n) {
    // Bounding the byte count by PTRDIFF_MAX also keeps n * sizeof(Poly) in AllocatePolyStorage
    // from wrapping.
    if (n > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(Poly)) throw ArrayTooLarge();
}

Poly *AllocatePolyStorage(std::size_t n) {
    CheckPolyStorage(n);
    return static_cast<Poly *>(LargeBlockAllocate(n * sizeof(Poly)));
}

void FreePolyStorage(Poly *storage, std::size_t n) noexcept { LargeBlockFree(storage, n * sizeof(Poly)); }

// Takes ownership of n constructed polynomials whose storage came from AllocatePolyStorage. The
// deleter keeps n because destroying the elements and freeing the block both need the count, and
// it destroys before it frees.
PolyBuffer OwnPolys(Poly *polys, std::size_t n) {
    return PolyBuffer(polys, [n](Poly *p) {
        std::destroy_n(p, n);
        FreePolyStorage(p, n);
    });
}

// Works from the last axis outwards: shape (2, 1, 3) gives strides (3, 0, 1). An axis of extent 1
// gets stride 0 and leaves running unchanged.
std::vector<std::ptrdiff_t> RowMajorStrides(std::span<const std::size_t> shape) {
    std::vector<std::ptrdiff_t> strides(shape.size());
    std::ptrdiff_t running = 1;
    for (std::size_t k = shape.size(); k-- > 0;) {
        strides[k] = shape[k] == 1 ? 0 : running;
        running *= static_cast<std::ptrdiff_t>(shape[k]);
    }
    return strides;
}

PolyArray CreatePolyArray(std::span<const std::size_t> shape) {
    return CreatePolyArray(AllocatePolys(CheckedElementCount(shape)), shape);
}

PolyArray CreatePolyArray(PolyBuffer buffer, std::span<const std::size_t> shape) {
    // Read before the move below empties buffer. The caller must pass a buffer with at least as
    // many polynomials as the shape asks for.
    Poly *data = buffer.get();
    return PolyArray(std::move(buffer), data, std::vector<std::size_t>(shape.begin(), shape.end()),
                     RowMajorStrides(shape));
}

PolyArray CreatePolyArray(const Poly &poly) {
    PolyArray array = CreatePolyArray(std::span<const std::size_t>());
    *array.data() = poly;
    return array;
}

PolyArray ShareElements(const PolyArray &array, const Poly *data, std::vector<std::size_t> shape,
                        std::vector<std::ptrdiff_t> strides) {
    // Elements are never const: a const array is a const handle.
    Poly *first = const_cast<Poly *>(data);
    // The new owner shares the source's ownership while pointing at first, so the elements stay
    // alive as long as the result does, even after the source array is gone.
    return PolyArray(PolyBuffer(array.owner(), first), first, std::move(shape), std::move(strides));
}

PolyArray CopyPolyArray(const PolyArray &array, bool flatten) {
    const std::size_t n = array.size();
    PolyBuffer buffer = AllocatePolys(n);
    std::size_t i = 0;
    for (const Poly &p : array) buffer[i++] = p;
    if (flatten) return CreatePolyArray(std::move(buffer), std::span<const std::size_t>(&n, 1));
    return CreatePolyArray(std::move(buffer), array.shape());
}

}  // namespace libzel
