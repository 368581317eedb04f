// Cyclic shifts, copied: in row-major order of all elements, or along one axis.
#include "libzel/array/axis.hpp"
#include "strided_walk.hpp"
#include "libzel/array/shape_ops.hpp"

namespace libzel {
namespace {

constexpr AxisRule kRollAxis{.label = "*axis: *", .show_shifted = true};

// The shift reduced to 0 .. length - 1, negative shifts included.
std::size_t ReduceShift(int shift, std::size_t length) {
    // A signed type is needed here: with an unsigned n, a negative shift would turn into a huge
    // value before the %. For n = 5, shift -1 gives (-1 + 5) % 5 = 4 and shift 7 gives 2.
    const long long n = static_cast<long long>(length);
    return static_cast<std::size_t>(((shift % n) + n) % n);
}

}  // namespace

PolyArray Roll(const PolyArray &array, int shift, std::optional<int> axis) {
    const std::size_t ndim = array.dimension();
    std::size_t a = 0;
    // Resolved ahead of the early return, so empty arrays get the same axis handling. That return
    // also keeps a length of 0 away from the % in ReduceShift.
    if (axis) a = NormalizeAxis(*axis, ndim, kRollAxis);
    if (array.size() == 0) return CopyPolyArray(array, false);

    PolyArray result = CreatePolyArray(std::vector<std::size_t>(array.shape().begin(), array.shape().end()));
    if (!axis) {
        const std::vector<const Poly *> elements = detail::RowMajorElements(array);
        const std::size_t n = elements.size();
        const std::size_t s = ReduceShift(shift, n);
        Poly *out = result.data();
        // Adding n before subtracting s keeps the unsigned index from wrapping: with n = 5 and s =
        // 2, out[0] takes element 3.
        for (std::size_t i = 0; i < n; ++i) out[i] = *elements[(i + n - s) % n];
        return result;
    }
    const std::size_t length = array.shape()[a];
    const std::size_t s = ReduceShift(shift, length);
    detail::GatherAlongAxis(
        array, a,
        [&](auto take) {
            // The formula names the source slice for each result index i, so slices are taken in
            // the result's order.
            for (std::size_t i = 0; i < length; ++i) take((i + length - s) % length);
        },
        result.data());
    return result;
}

}  // namespace libzel
