// The Python class PolyArray: typing names, the class, its constructor, and
// the members of the other files in the order they appear on the class.
#include <nanobind/stl/variant.h>

#include <utility>
#include <variant>

#include "array/polyarray_bindings.hpp"
#include "operators/numpy_import.hpp"
#include "operators/sequence.hpp"
#include "registration.hpp"

namespace nb = nanobind;

namespace vantrel {
namespace detail {

// Typing markers: classes without members or constructors.
struct Axis {};
// Marks an unknown dimension in signatures, as in the one given to __init__ below.
struct Dim {};

}  // namespace detail

namespace {

using ArrayInit = std::variant<NdArrayOperand, nb::list, libzel::Poly>;

// nanobind passes storage that is allocated but not yet constructed, so each branch uses placement
// new; plain assignment would act on an object that does not exist.
void Construct(PolyArray *self, const ArrayInit &object) {
    if (const auto *array = std::get_if<NdArrayOperand>(&object)) {
        new (self) PolyArray(libzel::CreatePolyArray(ImportNumbers(*array)));
    } else if (const auto *list = std::get_if<nb::list>(&object)) {
        new (self) PolyArray(ListToPolyArray(*list));
    } else {
        // A single polynomial becomes a 0-dimensional array with one element.
        new (self) PolyArray(libzel::CreatePolyArray(std::get<libzel::Poly>(object)));
    }
}

nb::object TypeVar(const char *name) { return nb::module_::import_("typing").attr("TypeVar")(name); }

void BindTypingNames(nb::module_ &m) {
    nb::class_<detail::Axis> axis(m, "N",
                                  "One axis of a PolyArray. It holds no value. The number of the axes in the type "
                                  "argument of PolyArray gives the dimension of the array, so ``Dim2`` is an alias "
                                  "of ``tuple[N, N]``.");
    nb::class_<detail::Dim>(m, "Dim", "The dimension of a PolyArray that the type checker cannot know.");

    // A borrowed reference to the builtin tuple type. Subscripting it gives the aliases: an empty
    // tuple yields ``tuple[()]`` for zero axes, and a pair yields ``tuple[N, N]``.
    nb::handle tuple_type(reinterpret_cast<PyObject *>(&PyTuple_Type));
    m.attr("Dim0") = tuple_type[nb::tuple()];
    m.attr("Dim1") = tuple_type[axis];
    m.attr("Dim2") = tuple_type[nb::make_tuple(axis, axis)];
    m.attr("Dim3") = tuple_type[nb::make_tuple(axis, axis, axis)];
    m.attr("Dim4") = tuple_type[nb::make_tuple(axis, axis, axis, axis)];

    m.attr("_Dim") = TypeVar("_Dim");
    nb::module_ typing = nb::module_::import_("typing");
    // TypeVarTuple joined typing in Python 3.11; on older interpreters typing_extensions must be
    // installed, or this import raises and registration fails.
    nb::module_ source = nb::hasattr(typing, "TypeVarTuple") ? typing : nb::module_::import_("typing_extensions");
    m.attr("_Ts") = source.attr("TypeVarTuple")("_Ts");
}

}  // namespace

// The typing names come first because the class signature refers to _Dim.
void register_polyarray(nb::module_ &m) {
    BindTypingNames(m);

    detail::PolyArrayClass cls(m, "PolyArray",
                       "A NumPy-like multidimensional array of polynomials. Supports indexing, slicing, "
                       "broadcast-compatible arithmetic, and utility methods for building optimization expressions.",
                       nb::is_generic(), nb::sig("class PolyArray(typing.Generic[_Dim])"));
    // Higher than the default priority 0 of ndarray, so with an ndarray on the left NumPy defers
    // to the reflected operators of PolyArray instead of looping over the elements itself.
    cls.attr("__array_priority__") = nb::int_(10);
    cls.def("__init__", &Construct, nb::arg("object"),
            nb::sig("def __init__(self: vantrel.PolyArray[Dim], object: ndarray | list | vantrel.Poly) -> None"));
    cls.attr("__Dim") = TypeVar("__Dim");

    detail::BindPolyArrayArithmetic(cls);
    detail::BindPolyArrayMatrixProducts(cls);
    detail::BindPolyArrayComparisonAndLogic(cls);
    detail::BindPolyArrayIndexing(cls);
    detail::BindPolyArrayIteration(cls);
    detail::BindPolyArrayPrinting(cls);
    detail::BindPolyArrayShape(cls);
    detail::BindPolyArrayShapeOps(cls);
    detail::BindPolyArrayCopies(cls);
    detail::BindPolyArrayEvaluation(cls);
    detail::BindPolyArrayOutput(cls);

    // The same object NumPy uses for its newaxis, so None, numpy.newaxis and this name are
    // interchangeable in an index.
    m.attr("newaxis") = nb::none();
    detail::BindWhere(m);
}

}  // namespace vantrel
