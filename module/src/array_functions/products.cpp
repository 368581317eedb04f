// The bodies of einsum, matmul and dot: operands to the library's forms and
// the result back to Python. matmul and dot read a NumPy operand in place,
// through the product instance of its element type.
#include <nanobind/stl/variant.h>

#include <cstdint>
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

// An einsum operand as an imported array; false for what einsum cannot read
// as numbers: None, what no array import takes, and complex arrays, which
// are never cast to real. Floats without a view of their own (float16, long
// double) are converted to float64 by the array's own library.
bool ImportEinsumOperand(nb::handle operand, nb::ndarray<nb::ro> &out) {
    constexpr auto convert = static_cast<std::uint32_t>(nb::detail::cast_flags::convert);
    if (operand.is_none() || !LoadNdArray(operand, convert, nullptr, false, out)) return false;
    using Code = nb::dlpack::dtype_code;
    const nb::dlpack::dtype dtype = out.dtype();
    if (dtype.code == static_cast<std::uint8_t>(Code::Complex)) return false;
    const bool has_view = dtype.code != static_cast<std::uint8_t>(Code::Float) || dtype.bits == 32 || dtype.bits == 64;
    if (has_view || dtype.lanes != 1) return true;
    if (!nb::hasattr(operand, "astype")) return false;
    return LoadNdArray(operand.attr("astype")("float64"), convert, nullptr, false, out);
}

nb::object ToPython(std::variant<Poly, PolyArray> &&result) {
    if (auto *p = std::get_if<Poly>(&result)) return nb::cast(std::move(*p));
    return nb::cast(std::move(std::get<PolyArray>(result)));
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

}  // namespace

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
        if (!ImportEinsumOperand(operand, array)) throw nb::type_error("invalid data type for einsum");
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
