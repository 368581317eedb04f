// Creation of owning arrays, the element-count check, and handles that share
// an array's buffer.
#include "vantrel/array/polyarray.hpp"

#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "libzel/format.hpp"
#include "vantrel/join.hpp"

namespace libzel {
namespace {

using Storage = PolyArray::storage_type;
// The storage xtensor picks for a shared_ptr owner; it keeps the owner in a
// private member and offers no accessor, so the one below is reached through
// an explicit instantiation (where access checking does not apply).
using SmartStorage = xt::detail::xbuffer_smart_pointer<Poly *, PolyBuffer>;
using OwnerField = PolyBuffer SmartStorage::*;

OwnerField OwnerMember();

template <OwnerField Field>
struct ExposeOwner {
    friend OwnerField OwnerMember() { return Field; }
};
template struct ExposeOwner<&SmartStorage::m_destruct>;

template <typename Extent>
std::size_t CountElements(std::span<const Extent> shape) {
    constexpr std::size_t max = std::numeric_limits<std::size_t>::max();
    std::size_t product = 1;
    for (Extent extent : shape) {
        const auto e = static_cast<std::size_t>(extent);
        if (e == 0) {
            product = 0;
        } else if (product > max / e) {
            throw std::overflow_error(
                Format("array size overflow: the product of the shape {} exceeds the maximum size {}",
                       vantrel::Join<Extent>{shape, ", "}, max));
        } else {
            product *= e;
        }
    }
    return product;
}

PolyBuffer AllocateZeros(std::size_t n) {
    // make_shared's own size arithmetic wraps for counts this large.
    if (n > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(Poly)) throw std::bad_array_new_length();
    return std::make_shared<Poly[]>(n);
}

template <typename Shape>
PolyArray WrapBuffer(PolyBuffer &&buffer, const Shape &shape) {
    const std::size_t n = CountElements(std::span<const typename Shape::value_type>(shape.data(), shape.size()));
    Poly *data = buffer.get();
    PolyArray array(Storage(data, n, std::move(buffer)), PolyArray::shape_type(shape.begin(), shape.end()),
                    xt::layout_type::row_major);
    return array;
}

}  // namespace

std::size_t CheckedElementCount(std::span<const std::size_t> shape) { return CountElements(shape); }
std::size_t CheckedElementCount(std::span<const unsigned long long> shape) { return CountElements(shape); }

PolyArray CreatePolyArray(const std::vector<std::size_t> &shape) {
    const std::size_t n = CountElements(std::span<const std::size_t>(shape));
    return WrapBuffer(AllocateZeros(n), shape);
}

PolyArray CreatePolyArray(PolyBuffer &&buffer, const std::vector<std::size_t> &shape) {
    return WrapBuffer(std::move(buffer), shape);
}

PolyArray CreatePolyArray(PolyBuffer &&buffer, std::vector<std::size_t> &&shape) {
    return WrapBuffer(std::move(buffer), shape);
}

PolyArray CreatePolyArray(PolyBuffer &&buffer, const xt::svector<std::size_t, 4> &shape) {
    return WrapBuffer(std::move(buffer), shape);
}

PolyArray CreatePolyArray(const Poly &poly) {
    PolyArray array = CreatePolyArray(std::vector<std::size_t>{});
    *array.data() = poly;
    return array;
}

const PolyBuffer &OwnerOf(const PolyArray &array) noexcept {
    // C-style cast: the storage is a private base of xtensor's buffer adaptor.
    const auto &storage = (const SmartStorage &)array.storage();
    return storage.*OwnerMember();
}

PolyArray ShareElements(const PolyArray &array, const Poly *data, const std::vector<std::size_t> &shape,
                        const std::vector<std::ptrdiff_t> &strides) {
    const std::size_t n = CountElements(std::span<const std::size_t>(shape));
    // Elements are never const: a const array is a const handle.
    Poly *first = const_cast<Poly *>(data);
    PolyBuffer owner(OwnerOf(array), first);
    PolyArray::strides_type view_strides(strides.begin(), strides.end());
    return PolyArray(Storage(first, n, std::move(owner)), PolyArray::shape_type(shape.begin(), shape.end()),
                     view_strides);
}

PolyArray CopyPolyArray(const PolyArray &array, bool flatten) {
    const std::size_t n = array.size();
    PolyBuffer buffer = AllocateZeros(n);
    std::size_t i = 0;
    for (const Poly &p : array) buffer[i++] = p;
    if (flatten) return WrapBuffer(std::move(buffer), std::vector<std::size_t>{n});
    return WrapBuffer(std::move(buffer), array.shape());
}

}  // namespace libzel
