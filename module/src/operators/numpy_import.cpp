// NumPy arrays to typed views.
#include "operators/numpy_import.hpp"

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "libzel/format.hpp"

namespace nb = nanobind;

namespace vantrel {
namespace {

// Builds the view from the array's data pointer, shape and strides; no elements are copied and no
// reference to the array is handed over, so the array must outlive the view.
template <typename T>
libzel::NumArrayVariant MakeView(const nb::ndarray<nb::ro> &array) {
    const std::size_t ndim = array.ndim();
    std::vector<std::size_t> shape(ndim);
    std::vector<std::ptrdiff_t> strides(ndim);
    for (std::size_t d = 0; d < ndim; ++d) {
        shape[d] = static_cast<std::size_t>(array.shape(d));
        // nanobind counts strides in elements, not bytes, and they may be negative, hence the
        // signed type.
        strides[d] = static_cast<std::ptrdiff_t>(array.stride(d));
    }
    const auto *data = static_cast<const T *>(array.data());
    return libzel::NumArrayVariant(std::in_place_type<libzel::NumArray<T>>, data, std::move(shape),
                                   std::move(strides));
}

// Tries the candidate types in turn and views the array as the one whose size matches: with the
// signed list, 32 bits picks std::int32_t, as 8 * 4 == 32.
template <typename... Ts>
libzel::NumArrayVariant ViewOfWidth(const nb::ndarray<nb::ro> &array, unsigned bits, const char *kind) {
    std::optional<libzel::NumArrayVariant> view;
    ((bits == 8 * sizeof(Ts) && !view ? (void)view.emplace(MakeView<Ts>(array)) : void()), ...);
    // No candidate has this width: a half-precision array gives "incompatible with float16
    // tensor".
    if (!view) throw std::invalid_argument(libzel::Format("incompatible with {}{} tensor", kind, bits));
    return std::move(*view);
}

}  // namespace

libzel::NumArrayVariant ImportNumbers(const NdArrayOperand &operand) {
    const nb::ndarray<nb::ro> &array = operand.array;
    const auto dtype = array.dtype();
    // The views read plain scalars through a CPU pointer, so this check must come before any view
    // is built.
    if (dtype.lanes != 1 || array.device_type() != nb::device::cpu::value)
        throw std::invalid_argument("incompatible with tensor of vectorized types or not cpu types");

    using Code = nb::dlpack::dtype_code;
    switch (static_cast<Code>(dtype.code)) {
        case Code::Int:
            return ViewOfWidth<std::int64_t, std::int32_t, std::int16_t, std::int8_t>(array, dtype.bits, "int");
        case Code::UInt:
            return ViewOfWidth<std::uint64_t, std::uint32_t, std::uint16_t, std::uint8_t>(array, dtype.bits, "uint");
        case Code::Float:
            return ViewOfWidth<double, float>(array, dtype.bits, "float");
        case Code::Bool:
            // Booleans are viewed as bytes; another width falls through to the throw below, as
            // complex types do.
            if (dtype.bits == 8) return MakeView<libzel::Bool8>(array);
            break;
        default:
            break;
    }
    throw std::invalid_argument(
        libzel::Format("incompatible with dtype code {} tensor", static_cast<unsigned>(dtype.code)));
}

libzel::NumArray<libzel::Bool8> ImportNumbers(const BoolNdArrayOperand &operand) {
    // std::get throws std::bad_variant_access unless the elements were Boolean, which the
    // operand's loaders ensure by importing with a bool dtype.
    return std::get<libzel::NumArray<libzel::Bool8>>(ImportNumbers(NdArrayOperand{operand.array}));
}

}  // namespace vantrel
