/*
 * Assigns one polynomial to each element by walking the array's own shape and strides, so gaps
 * between elements stay untouched.
 */
#include "strided_walk.hpp"
#include "libzel/array/shape_ops.hpp"

namespace libzel {

void Fill(PolyArray &array, const Poly &value) {
    Poly *data = array.data();
    detail::ForEachOffset(std::span<const std::size_t>(array.shape()),
                          std::span<const std::ptrdiff_t>(array.strides()),
                          [&](std::ptrdiff_t offset) { data[offset] = value; });
}

}  // namespace libzel
