// PolyArrays over elements that another array holds.
#pragma once

#include <type_traits>
#include <vector>

#include "vantrel/array/polyarray.hpp"

namespace libzel {

// A PolyArray with the geometry of `view`: an xtensor strided view of a
// PolyArray, or a PolyArray itself. It addresses the same elements and
// shares the underlying array's ownership.
template <typename View>
PolyArray CreatePolyArrayView(View &&view) {
    std::vector<std::size_t> shape(view.shape().begin(), view.shape().end());
    std::vector<std::ptrdiff_t> strides(view.strides().begin(), view.strides().end());
    if constexpr (std::is_same_v<std::remove_cvref_t<View>, PolyArray>) {
        return ShareElements(view, view.data(), shape, strides);
    } else {
        const PolyArray &base = view.expression();
        return ShareElements(base, base.data() + view.data_offset(), shape, strides);
    }
}

}  // namespace libzel
