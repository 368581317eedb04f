// Arrays of constants from arrays of numbers.
#include "libzel/array/num_array.hpp"

#include "strided_walk.hpp"

namespace libzel {

// Each element starts as the zero polynomial, so adding a number leaves that number as its
// constant term. std::visit instantiates the lambda for each number type the variant can hold, and
// each instance builds an array with a buffer of its own.
PolyArray CreatePolyArray(const NumArrayVariant &array) {
    return std::visit(
        [](const auto &numbers) {
            PolyArray result = CreatePolyArray(numbers.shape());
            Poly *out = result.data();  // fresh and row-major: storage order is row-major order
            const auto *data = numbers.data();
            detail::ForEachOffset(std::span<const std::size_t>(numbers.shape()),
                                  std::span<const std::ptrdiff_t>(numbers.strides()),
                                  [&](std::ptrdiff_t offset) { *out++ += NumberToDouble(data[offset]); });
            return result;
        },
        array);
}

NumericArray<double> ConvertToDoubleArray(const NumArrayVariant &array) {
    return std::visit(
        [](const auto &numbers) {
            NumericArray<double> result(numbers.shape());
            double *out = result.data();
            const auto *data = numbers.data();
            // The offsets must arrive in row-major order, one per element, because out only steps
            // forward; the strides let data belong to a view with gaps or another axis order.
            detail::ForEachOffset(std::span<const std::size_t>(numbers.shape()),
                                  std::span<const std::ptrdiff_t>(numbers.strides()),
                                  [&](std::ptrdiff_t offset) { *out++ = NumberToDouble(data[offset]); });
            return result;
        },
        array);
}

}  // namespace libzel
