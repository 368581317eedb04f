// NumPy arrays to typed views, and typed views to arrays of constants.
#include <stdexcept>
#include <utility>

#include "libzel/format.hpp"
#include "vantrel/array/num_array.hpp"

namespace libzel {
namespace {

// Wraps a NumPy array as a typed view and turns such views into arrays of constant polynomials.
// ConvertNdArray checks the device and the dtype, gathers shape, strides and element count, and
// picks the C++ type with which MakeView reads the data pointer. The view travels in a variant,
// which CreatePolyArray visits to add each number to an element of a new array.
template <typename T>
NumArrayVariant MakeView(const NdArrayOperand &array, std::vector<unsigned long long> &&shape,
                         std::vector<std::ptrdiff_t> &&strides, std::size_t count) {
    const auto *data = reinterpret_cast<const T *>(static_cast<const std::uint8_t *>(array.data()));
    using View = NumArray<T>;
    typename View::storage_type storage(data, count);
    typename View::strides_type view_strides(strides.begin(), strides.end());
    return NumArrayVariant(std::in_place_type<View>, std::move(storage), shape, view_strides);
}

}  // namespace

namespace detail {

NumArrayVariant ConvertNdArray(const NdArrayOperand &array) {
    const auto dtype = array.dtype();
    // This check precedes any use of the data pointer, which is read as plain scalars in host
    // memory.
    if (dtype.lanes != 1 || array.device_type() != nanobind::device::cpu::value)
        throw std::invalid_argument("incompatible with tensor of vectorized types or not cpu types");

    const std::size_t ndim = array.ndim();
    std::vector<unsigned long long> shape(ndim);
    std::vector<std::ptrdiff_t> strides(ndim);
    // The product starts at 1, so a 0-d array counts one element; shape (2, 3) gives 6, and any
    // axis of length 0 gives 0.
    std::size_t count = 1;
    for (std::size_t d = 0; d < ndim; ++d) {
        shape[d] = static_cast<unsigned long long>(array.shape(d));
        // nanobind reports strides in elements rather than bytes, so they need no division by the
        // item size.
        strides[d] = static_cast<std::ptrdiff_t>(array.stride(d));
        count *= static_cast<std::size_t>(shape[d]);
    }

    const unsigned bits = dtype.bits;
    // The lambda gives away shape and strides, so it may run only once; each branch below returns
    // directly with its result.
    auto view = [&]<typename T>() { return MakeView<T>(array, std::move(shape), std::move(strides), count); };
    using Code = nanobind::dlpack::dtype_code;
    // The type code and the bit width together select the element type. Widths without a branch
    // are refused with an error naming them, as float16 is.
    switch (static_cast<Code>(dtype.code)) {
        case Code::Int:
            if (bits == 64) return view.template operator()<std::int64_t>();
            if (bits == 32) return view.template operator()<std::int32_t>();
            if (bits == 16) return view.template operator()<std::int16_t>();
            if (bits == 8) return view.template operator()<std::int8_t>();
            throw std::invalid_argument(Format("incompatible with int{} tensor", bits));
        case Code::UInt:
            if (bits == 64) return view.template operator()<std::uint64_t>();
            if (bits == 32) return view.template operator()<std::uint32_t>();
            if (bits == 16) return view.template operator()<std::uint16_t>();
            if (bits == 8) return view.template operator()<std::uint8_t>();
            throw std::invalid_argument(Format("incompatible with uint{} tensor", bits));
        case Code::Float:
            if (bits == 64) return view.template operator()<double>();
            if (bits == 32) return view.template operator()<float>();
            throw std::invalid_argument(Format("incompatible with float{} tensor", bits));
        // A Boolean of another width leaves the switch and meets the general dtype error, as do
        // codes without a case, such as complex.
        case Code::Bool:
            if (bits == 8) return view.template operator()<Bool8>();
            break;
        default:
            break;
    }
    throw std::invalid_argument(Format("incompatible with dtype code {} tensor", static_cast<unsigned>(dtype.code)));
}

}  // namespace detail

PolyArray CreatePolyArray(const NumArrayVariant &array) {
    return std::visit(
        [](const auto &numbers) {
            // The view keeps its shape in another integer type, so it is copied into the
            // std::size_t vector used to create the result.
            std::vector<std::size_t> shape(numbers.shape().begin(), numbers.shape().end());
            // The loop adds to the elements instead of assigning them, so it depends on the new
            // array starting out as zero polynomials.
            PolyArray result = CreatePolyArray(shape);
            Poly *out = result.data();  // fresh and row-major: storage order is row-major order
            for (auto value : numbers) {
                *out++ += NumberToDouble(value);
            }
            return result;
        },
        array);
}

}  // namespace libzel
