// The bodies of einsum, matmul and dot: operands to the library's forms and
// the result back to Python. matmul and dot read a NumPy operand in place,
// through the product instance of its element type.
#include <nanobind/stl/string.h>
#include <nanobind/stl/variant.h>

#include <cstdint>
#include <string>
#include <memory>
#include <stdexcept>
#include <utility>
#include <variant>
#include <vector>

#include "array_functions/array_functions.hpp"
#include "libzel/numeric/einsum.hpp"
#include "libzel/numeric/matmul.hpp"
#include "operators/numpy_import.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

// Numbers read as doubles: a view of a float64 array in place, or of a
// row-major copy of any other element type.
struct DoubleOperands {
    explicit DoubleOperands(std::size_t count) {
        handles.reserve(count);
        copies.reserve(count);
        views.reserve(count);
    }

    const libzel::NumArray<double> *Add(const nb::ndarray<nb::ro> &array) {
        handles.push_back(array);
        libzel::NumArrayVariant numbers = ImportNumbers(NdArrayOperand{array});
        if (const auto *doubles = std::get_if<libzel::NumArray<double>>(&numbers)) {
            views.push_back(*doubles);
            return &views.back();
        }
        libzel::NumericArray<double> &copy = copies.emplace_back(libzel::ConvertToDoubleArray(numbers));
        views.emplace_back(copy.data(), copy.shape(), libzel::RowMajorStrides(copy.shape()));
        return &views.back();
    }

    std::vector<nb::ndarray<nb::ro>> handles;
    std::vector<libzel::NumericArray<double>> copies;
    std::vector<libzel::NumArray<double>> views;
};

nb::object ToPython(std::variant<Poly, PolyArray> &&result) {
    if (auto *p = std::get_if<Poly>(&result)) return nb::cast(std::move(*p));
    return nb::cast(std::move(std::get<PolyArray>(result)));
}

// Element types einsum reads as numbers; anything else (complex) is refused.
bool IsNumericDtype(const nb::ndarray<nb::ro> &array) {
    using Code = nb::dlpack::dtype_code;
    switch (static_cast<Code>(array.dtype().code)) {
        case Code::Int:
        case Code::UInt:
        case Code::Float:
        case Code::Bool: return true;
        default: return false;
    }
}

// product(a, b) with a NumPy operand read in place as its element type;
// at least one operand is a PolyArray.
template <typename Product>
nb::object WithOperands(const ProductOperand &a, const ProductOperand &b, Product product) {
    const auto *left = std::get_if<const PolyArray *>(&a.value);
    const auto *right = std::get_if<const PolyArray *>(&b.value);
    if (left && right) return ToPython(product(**left, **right));
    if (left) {
        return VisitNumbers(std::get<NdArrayOperand>(b.value),
                            [&](const auto &numbers) { return ToPython(product(**left, numbers)); });
    }
    const PolyArray &poly = *std::get<const PolyArray *>(b.value);
    return VisitNumbers(std::get<NdArrayOperand>(a.value),
                        [&](const auto &numbers) { return ToPython(product(numbers, poly)); });
}

// The NumPy array `src` as a description of its own memory with the given
// DLPack type code and its element width, when its byte strides are
// multiples of its element size; false otherwise. The array stays alive
// with the description.
bool DescribeByWidth(nb::handle src, nb::dlpack::dtype_code code, nb::ndarray<nb::ro> &out) {
    const auto itemsize = nb::cast<std::int64_t>(src.attr("itemsize"));
    nb::tuple shape_tuple = nb::borrow<nb::tuple>(src.attr("shape"));
    nb::tuple stride_tuple = nb::borrow<nb::tuple>(src.attr("strides"));
    const std::size_t ndim = shape_tuple.size();
    std::vector<std::size_t> shape(ndim);
    std::vector<std::int64_t> strides(ndim);
    for (std::size_t d = 0; d < ndim; ++d) {
        shape[d] = nb::cast<std::size_t>(shape_tuple[d]);
        const auto bytes = nb::cast<std::int64_t>(stride_tuple[d]);
        if (itemsize <= 0 || bytes % itemsize != 0) return false;
        strides[d] = bytes / itemsize;
    }
    nb::tuple data = nb::borrow<nb::tuple>(src.attr("__array_interface__")["data"]);
    const auto address = nb::cast<std::uintptr_t>(data[0]);
    nb::dlpack::dtype dtype{static_cast<std::uint8_t>(code), static_cast<std::uint8_t>(8 * itemsize), 1};
    out = nb::ndarray<nb::ro>(reinterpret_cast<const void *>(address), ndim, shape.data(), src, strides.data(), dtype,
                              nb::device::cpu::value);
    return true;
}

bool IsNumpyArray(nb::handle src) {
    nb::object modules = nb::module_::import_("sys").attr("modules");
    if (!nb::cast<bool>(modules.attr("__contains__")("numpy"))) return false;
    return nb::isinstance(src, modules["numpy"].attr("ndarray"));
}

}  // namespace

bool LoadProductArray(nb::handle src, std::uint32_t flags, nb::detail::cleanup_list *cleanup,
                      nb::ndarray<nb::ro> &out) noexcept {
    if (LoadNdArray(src, flags, cleanup, false, out)) return true;
    try {
        if (!IsNumpyArray(src)) return false;
        nb::object array = nb::borrow(src);
        const auto itemsize = nb::cast<std::int64_t>(src.attr("itemsize"));
        bool misaligned = false;
        for (nb::handle stride : nb::borrow<nb::tuple>(src.attr("strides")))
            misaligned = misaligned || itemsize <= 0 || nb::cast<std::int64_t>(stride) % itemsize != 0;
        if (misaligned) {
            if (!(flags & static_cast<std::uint32_t>(nb::detail::cast_flags::convert))) return false;
            array = src.attr("copy")();
            if (LoadNdArray(array, flags, cleanup, false, out)) return true;
        }
        const std::string kind = nb::cast<std::string>(array.attr("dtype").attr("kind"));
        if (kind == "f") return DescribeByWidth(array, nb::dlpack::dtype_code::Float, out);
        if (kind == "c") return DescribeByWidth(array, nb::dlpack::dtype_code::Complex, out);
        return false;
    } catch (nb::python_error &) {
        return false;  // the error is cleared as the exception object goes
    } catch (...) {
        return false;
    }
}

nb::object EinSum(const char *subscripts, const nb::args &operands) {
    if (operands.size() == 0)
        throw nb::type_error("must specify the einstein sum subscripts string and at least one operand");
    DoubleOperands numbers(operands.size());
    std::vector<libzel::EinsumOperand> list;
    list.reserve(operands.size());
    for (nb::handle operand : operands) {
        if (nb::isinstance<PolyArray>(operand)) {
            list.emplace_back(nb::inst_ptr<PolyArray>(operand));
            continue;
        }
        nb::ndarray<nb::ro> array;
        if (operand.is_none() ||
            !LoadNdArray(operand, static_cast<std::uint32_t>(nb::detail::cast_flags::convert), nullptr, false, array))
            throw nb::type_error("invalid data type for einsum");
        if (array.dtype().lanes == 1 && array.device_type() == nb::device::cpu::value && !IsNumericDtype(array))
            throw nb::type_error("invalid data type for einsum");
        // Floats narrower than 32 bits have no view of their own: the array's library widens them.
        if (array.dtype().code == static_cast<std::uint8_t>(nb::dlpack::dtype_code::Float) && array.dtype().bits < 32 &&
            array.dtype().lanes == 1) {
            nb::object wide = operand.attr("astype")("float64");
            if (!LoadNdArray(wide, static_cast<std::uint32_t>(nb::detail::cast_flags::convert), nullptr, false, array))
                throw nb::type_error("invalid data type for einsum");
        }
        list.emplace_back(numbers.Add(array));
    }
    return ToPython(libzel::EinSumPolyArray(subscripts, list));
}

nb::object MatMulWithPolyLeft(const PolyArray &a, const ProductOperand &b) {
    return WithOperands(ProductOperand{&a}, b, [](const auto &x, const auto &y) { return libzel::MatMul(x, y); });
}

nb::object MatMulWithPolyRight(const ProductOperand &a, const PolyArray &b) {
    return WithOperands(a, ProductOperand{&b}, [](const auto &x, const auto &y) { return libzel::MatMul(x, y); });
}

nb::object DotWithPolyLeft(const PolyArray &a, const ProductOperand &b) {
    return WithOperands(ProductOperand{&a}, b, [](const auto &x, const auto &y) { return libzel::Dot(x, y); });
}

nb::object DotWithPolyRight(const ProductOperand &a, const PolyArray &b) {
    return WithOperands(a, ProductOperand{&b}, [](const auto &x, const auto &y) { return libzel::Dot(x, y); });
}

}  // namespace vantrel::detail
