// The module functions sum, einsum, matmul and dot. The overloads of sum are
// tried in this order, first without conversions and then with them, so the
// order decides which form a call reaches: arrays (with or without axis),
// lists, iterators, the deprecated ranges, the mapped forms, and last the
// built-in sum.
#include <nanobind/stl/variant.h>

#include <cstdint>

#include "array/polyarray_bindings.hpp"
#include "array_functions/array_function_docs.hpp"
#include "array_functions/array_functions.hpp"
#include "libzel/array/shape_ops.hpp"
#include "registration.hpp"

namespace nb = nanobind;

namespace vantrel {
namespace {

using detail::Poly;
using detail::PolyArray;

// The count of Python's range(start, stop, step), or 0 or less when empty.
std::int64_t RangeCount(std::int64_t start, std::int64_t stop, std::int64_t step) {
    // 128 bits hold stop - start even between the two ends of the 64-bit range. The extra term
    // makes the truncating division round up to whole steps: it is step - 1 for a positive step
    // and step + 1 for a negative one. For 0, 10, 3 the span is 12 and the count 4; for 10, 0, -3
    // the span is -12 and the count again 4. step must not be 0.
    const __int128 span = static_cast<__int128>(stop) - start + step - 1 + (step <= 0 ? 2 : 0);
    const __int128 count = span / step;
    // Stepping by 1 from the lowest to the highest 64-bit value gives more values than int64 can
    // count, hence the cap.
    return count > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(count);
}

void BindSum(nb::module_ &m) {
    const detail::ArrayFunctionDocs &d = detail::array_function_docs;

    // The nb::none parameter matches None alone, so sum(array) and sum(array, None) end here,
    // while a real axis falls through to the next overload.
    m.def("sum", [](const PolyArray &array, nb::none) { return libzel::SumPolyArray(array); }, nb::arg("array"),
          nb::arg("axis").none() = nb::none(),
          nb::sig("def sum(array: vantrel.PolyArray[_Dim], axis: None = None) -> vantrel.Poly"), doc(d.array_sum));
    m.def("sum", &detail::SumAlong, nb::arg("array"), nb::arg("axis"),
          nb::sig("def sum(array: vantrel.PolyArray[_Dim], axis: int | tuple[int, ...]) -> "
                  "vantrel.Poly | vantrel.PolyArray[Dim]"),
          doc(d.array_sum_repeated));
    // The C++ parameter type decides what matches, while the signature text is only shown. A tuple
    // without a function is neither a list nor an iterator, so it goes on to the built-in sum at
    // the end.
    m.def("sum", [](const nb::list &list) { return detail::SumSequence(list); },
          nb::sig("def sum(arg: collections.abc.Sequence[vantrel.Poly | float] | "
                  "collections.abc.Iterator[vantrel.Poly | float]) -> vantrel.Poly"),
          doc(d.sequence_sum));
    // SumSequence sorts the elements by type itself, so an iterator of polynomials is summed here
    // too, although the signature text names constraints.
    m.def("sum", [](const nb::iterator &iterator) { return detail::SumSequence(iterator); },
          nb::sig("def sum(arg: collections.abc.Sequence[vantrel.Constraint | vantrel.ConstraintList] | "
                  "collections.abc.Iterator[vantrel.Constraint | vantrel.ConstraintList]) -> vantrel.ConstraintList"),
          doc(d.constraint_sum));

    m.def(
        "sum",
        [](std::int64_t stop, const nb::callable &func) {
            detail::WarnDeprecatedSum("start, func");
            // Starting at 0 with step 1, the count equals stop: 3 calls func with 0, 1 and 2, and
            // a negative stop calls it not at all.
            return detail::SumRange(0, 1, stop, func);
        },
        nb::arg("stop"), nb::arg("func"),
        nb::sig("def sum(stop: int, func: collections.abc.Callable[[int], vantrel.Poly]) -> vantrel.Poly"),
        doc(d.deprecated_sum));
    m.def(
        "sum",
        [](std::int64_t start, std::int64_t stop, const nb::callable &func) {
            detail::WarnDeprecatedSum("start, stop, func");
            return detail::SumRange(start, 1, RangeCount(start, stop, 1), func);
        },
        nb::arg("start"), nb::arg("stop"), nb::arg("func"),
        nb::sig("def sum(start: int, stop: int, func: collections.abc.Callable[[int], vantrel.Poly]) -> "
                "vantrel.Poly"));
    m.def(
        "sum",
        [](std::int64_t start, std::int64_t stop, std::int64_t step, const nb::callable &func) {
            detail::WarnDeprecatedSum("start, stop, step, func");
            // Has to precede RangeCount, which divides by step.
            if (step == 0) throw nb::value_error("'step' must not be zero");
            return detail::SumRange(start, step, RangeCount(start, stop, step), func);
        },
        nb::arg("start"), nb::arg("stop"), nb::arg("step"), nb::arg("func"),
        nb::sig("def sum(start: int, stop: int, step: int, func: collections.abc.Callable[[int], vantrel.Poly]) -> "
                "vantrel.Poly"));

    m.def(
        "sum",
        [](const nb::sequence &sequence, const nb::callable &func) {
            // The copy fixes the items before the first call, so func may change the sequence
            // without disturbing the walk.
            PyObject *list = PySequence_List(sequence.ptr());
            if (list == nullptr) {
                // Python's own exception is dropped here, and the caller gets the ValueError in
                // its place.
                PyErr_Clear();
                throw nb::value_error("failed to convert to list");
            }
            nb::object items = nb::steal(list);
            // The temporary iterator lives until the full expression ends, so the plain handle
            // that SumMapped takes stays valid throughout.
            return detail::SumMapped(nb::iter(items), func);
        },
        nb::arg("sequence"), nb::arg("func"),
        nb::sig("def sum(sequence: collections.abc.Sequence[_T], func: collections.abc.Callable[[_T], Poly]) -> "
                "vantrel.Poly"),
        doc(d.mapped_sum));
    // Takes iterables that are not sequences, such as sets, dicts and generators. They are walked
    // directly, without a copy, so func must not resize a set or dict it is being fed from.
    m.def(
        "sum", [](IterableArgument iterable, const nb::callable &func) {
            return detail::SumMapped(nb::iter(iterable.object), func);
        },
        nb::arg("iterable"), nb::arg("func"),
        nb::sig("def sum(iterable: collections.abc.Iterable[_T], func: collections.abc.Callable[[_T], Poly]) -> "
                "vantrel.Poly"),
        doc(d.mapped_sum_repeated));
    m.def(
        "sum", [](const nb::iterator &iterator, const nb::callable &func) { return detail::SumMapped(iterator, func); },
        nb::arg("iterator"), nb::arg("func"),
        nb::sig("def sum(iterator: collections.abc.Iterator[_T], func: collections.abc.Callable[[_T], Poly]) -> "
                "vantrel.Poly"),
        doc(d.mapped_sum_repeated));

    // Must stay last: start accepts any object, so placed earlier this overload would take a
    // function meant for the mapped forms as the start value.
    m.def("sum", &detail::SumBuiltin, nb::arg(), nb::arg("start") = nb::int_(0),
          nb::sig("def sum(iterable: Iterable, /, start: object = 0) -> typing.Any"));
}

// The NumPy operand of the overloads whose first argument is the array.
detail::ProductOperand NdArray(const detail::ProductArray &a) { return {OperandValue<NdArrayOperand>(a)}; }

void BindProducts(nb::module_ &m) {
    const detail::ArrayFunctionDocs &d = detail::array_function_docs;

    m.def("einsum", &detail::EinSum, nb::arg("subscripts"), nb::arg("operands"),
          nb::sig("def einsum(subscripts: str, *operands: vantrel.PolyArray | numpy.ndarray)"
                " -> vantrel.Poly | vantrel.PolyArray[Dim]"),
          doc(d.einsum));

    // Two PolyArrays match here, so the second overload is left with the calls whose left operand
    // is a NumPy array. Both matmul and dot follow this pattern.
    m.def("matmul", &detail::MatMulWithPolyLeft,
          nb::sig("def matmul(arg0: vantrel.PolyArray, arg1: vantrel.PolyArray | ndarray, /)"
                  " -> vantrel.Poly | vantrel.PolyArray[Dim]"),
          doc(d.matmul));
    // The array is wrapped as a ProductOperand so that both operand orders share one body; the
    // temporary wrapper lives for the whole call.
    m.def(
        "matmul", [](const detail::ProductArray &a, const PolyArray &b) { return detail::MatMulWithPolyRight(NdArray(a), b); },
        nb::sig("def matmul(arg0: ndarray, arg1: vantrel.PolyArray, /) -> vantrel.Poly | vantrel.PolyArray[Dim]"));
    m.def("dot", &detail::DotWithPolyLeft,
          nb::sig("def dot(arg0: vantrel.PolyArray, arg1: vantrel.PolyArray | ndarray, /)"
                  " -> vantrel.Poly | vantrel.PolyArray[Dim]"),
          doc(d.dot));
    m.def(
        "dot", [](const detail::ProductArray &a, const PolyArray &b) { return detail::DotWithPolyRight(NdArray(a), b); },
        nb::sig("def dot(arg0: ndarray, arg1: vantrel.PolyArray, /) -> vantrel.Poly | vantrel.PolyArray[Dim]"),
        doc(d.dot_repeated));
}

}  // namespace

void register_array_functions(nb::module_ &m) {
    BindSum(m);
    BindProducts(m);
}

}  // namespace vantrel
