// The Python class Matrix: comparison, printed forms, the coefficient
// properties as NumPy views of the matrix's own storage, the variable array,
// conversion to Poly and evaluation.
#include <nanobind/ndarray.h>
#include <nanobind/stl/string.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "libzel/format.hpp"
#include "libzel/poly/values.hpp"
#include "libzel/process/log.hpp"
#include "matrix/matrix.hpp"
#include "matrix/matrix_docs.hpp"
#include "model/model_arguments.hpp"
#include "operators/operand.hpp"
#include "registration.hpp"

namespace nb = nanobind;

namespace vantrel::detail {

// A coefficient array given from Python: float64 at once, other element
// types in the converting pass, either byte order.
struct Float64Array {
    nb::ndarray<double, nb::ro> array;
};

}  // namespace vantrel::detail

namespace nanobind::detail {

template <>
struct type_caster<vantrel::detail::Float64Array> {
    NB_TYPE_CASTER(vantrel::detail::Float64Array, const_name("ndarray[dtype=float64]"))

    // Not noexcept: the byte-order copy runs NumPy, which may let go of the
    // interpreter lock.
    bool from_python(handle src, uint8_t flags, cleanup_list *cleanup) {
        make_caster<ndarray<double, ro>> array;
        if (array.from_python(src, flags, cleanup)) {
            value.array = std::move(array.value);
            return true;
        }
        object native = vantrel::detail::InNativeByteOrder(src);
        if (!native.is_valid() || !array.from_python(native, flags, cleanup)) return false;
        value.array = std::move(array.value);
        return true;
    }
};

}  // namespace nanobind::detail

namespace vantrel {
namespace {

using libzel::CoefficientArray;

libzel::NumArray<double> ViewOf(const nb::ndarray<double, nb::ro> &array) {
    if (array.device_type() != nb::device::cpu::value)
        throw std::invalid_argument("incompatible with tensor of vectorized types or not cpu types");
    std::vector<std::size_t> shape(array.ndim());
    std::vector<std::ptrdiff_t> strides(array.ndim());
    for (std::size_t d = 0; d < array.ndim(); ++d) {
        shape[d] = array.shape(d);
        strides[d] = static_cast<std::ptrdiff_t>(array.stride(d));
    }
    return libzel::NumArray<double>(array.data(), std::move(shape), std::move(strides));
}

enum class Part { Quadratic, Linear };

CoefficientArray &PartOf(Matrix &matrix, Part part) {
    return part == Part::Quadratic ? matrix.quadratic() : matrix.linear();
}

// A writable NumPy array over the matrix's own storage; the Matrix object is
// its owner, so the matrix lives as long as the array.
template <Part P>
nb::ndarray<nb::numpy, double> CoefficientView(nb::pointer_and_handle<Matrix> self) {
    CoefficientArray &array = PartOf(*self.p, P);
    const std::vector<std::size_t> &shape = array.shape();
    std::vector<std::int64_t> strides(shape.size());
    std::int64_t step = 1;
    for (std::size_t d = shape.size(); d-- > 0;) {
        strides[d] = step;
        step *= static_cast<std::int64_t>(shape[d]);
    }
    return nb::ndarray<nb::numpy, double>(array.data(), shape.size(), shape.data(), self.h, strides.data());
}

// The matrix converted once into a new objective; the model keeps the given
// constraint objects, after it in either operand order.
libzel::Model AddConstraints(const Matrix &matrix, const ConstraintArgument &constraints) {
    return constraints.MakeModel(std::make_shared<libzel::Poly>(matrix.ToPoly()));
}

template <Part P>
void AssignCoefficients(Matrix &matrix, const detail::Float64Array &source) {
    PartOf(matrix, P).Assign(ViewOf(source.array));
}

}  // namespace

void register_matrix(nb::module_ &m) {
    const auto &docs = detail::matrix_docs;
    nb::class_<Matrix> cls(m, "Matrix",
                           "This class represents a quadratic objective in coefficient-matrix form, expressed as "
                           ":math:`x^\\top Q x + p^\\top x + c`.");
    // NumPy leaves a binary operation with a Matrix operand to the Matrix.
    cls.attr("__array_priority__") = nb::int_(10);

    cls.def("__eq__", [](const Matrix &a, const Matrix &b) { return a == b; }, nb::is_operator(),
            nb::sig("def __eq__(self, arg: object, /) -> bool"))
        .def("__ne__", [](const Matrix &a, const Matrix &b) { return !(a == b); }, nb::is_operator(),
             nb::sig("def __ne__(self, arg: object, /) -> bool"))
        .def("__str__", [](const Matrix &matrix) { return libzel::Format("{}", matrix); }, doc(docs.str))
        .def("__repr__", [](const Matrix &matrix) { return libzel::Format("{:r}", matrix); }, doc(docs.repr))
        .def("_repr_latex_", [](const Matrix &matrix) { return libzel::Format("$\\displaystyle {:l}$", matrix); },
             doc(docs.latex))
        .def_prop_rw("quadratic", &CoefficientView<Part::Quadratic>,
                     &AssignCoefficients<Part::Quadratic>, doc(docs.quadratic))
        .def_prop_rw("linear", &CoefficientView<Part::Linear>, &AssignCoefficients<Part::Linear>,
                     doc(docs.linear))
        .def_prop_rw("constant", &Matrix::constant, &Matrix::set_constant, doc(docs.constant))
        .def_prop_ro(
            "variable_array", [](const Matrix &matrix) -> libzel::PolyArray & { return matrix.GetVariableArray(); },
            nb::rv_policy::reference_internal,
            nb::for_getter(nb::sig("def variable_array(self) -> vantrel.PolyArray[Dim]")), doc(docs.variable_array))
        .def("to_poly", &Matrix::ToPoly, doc(docs.to_poly))
        .def("__add__", &AddConstraints, nb::is_operator(), doc(docs.add))
        .def("__radd__", &AddConstraints, nb::is_operator(), doc(docs.add))
        // Held warnings (a value out of bounds): their sinks may change the matrix.
        .def(
            "evaluate",
            [](const Matrix &matrix, const libzel::Values &values) {
                return libzel::RunHoldingMessages([&] { return matrix.Evaluate(values); });
            },
            nb::arg("values"), doc(docs.evaluate))
        .def(
            "evaluate",
            [](const Matrix &matrix, const libzel::Values &values, double default_value) {
                return libzel::RunHoldingMessages([&] { return matrix.Evaluate(values, default_value); });
            },
            nb::arg("values"), nb::arg("default"), doc(docs.evaluate_default));
}

}  // namespace vantrel
