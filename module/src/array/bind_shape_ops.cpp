// T, view, transpose, swapaxes, diagonal, fill, flatten, roll, repeat,
// reshape, sum and take. Python arguments are converted and checked here;
// the work is in the library operations.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/variant.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "array/polyarray_bindings.hpp"
#include "array/polyarray_docs.hpp"
#include "array/shape_argument.hpp"
#include "libzel/array/reshape.hpp"
#include "libzel/array/shape_ops.hpp"
#include "libzel/format.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::Poly;

// Every axis is converted before any is checked against the dimensions.
std::vector<std::int64_t> ReadAxes(const nb::tuple &items) {
    // Serves both forms of transpose, since the argument pack of *axes is itself a tuple.
    std::vector<std::int64_t> axes;
    axes.reserve(items.size());
    for (nb::handle item : items) {
        std::int64_t axis = 0;
        // try_cast reports failure instead of throwing, so an item of the wrong type and an int
        // too large for 64 bits both end in this TypeError.
        if (!nb::try_cast<std::int64_t>(item, axis, true)) throw nb::type_error("axes must be a tuple of ints");
        axes.push_back(axis);
    }
    return axes;
}

// Only None means that no axes were given. An empty tuple counts as axes and is passed on to the
// library.
PolyArray Transpose(const PolyArray &self, const std::optional<nb::tuple> &axes) {
    if (!axes) return libzel::TransposeView(self);
    return libzel::TransposeView(self, ReadAxes(*axes));
}

using FillValue = std::variant<Poly, double, int>;

void FillArray(PolyArray &self, const FillValue &value) {
    // A polynomial is written as it stands and skips the detour through zero below.
    if (const Poly *p = std::get_if<Poly>(&value)) return libzel::Fill(self, *p);
    // Adding to zero applies the zero tolerance to tiny values.
    Poly constant;
    // Both branches of ?: share the type double, so an int 3 is added as 3.0. That is exact,
    // because a double holds each 32-bit int.
    constant += std::holds_alternative<double>(value) ? std::get<double>(value) : std::get<int>(value);
    libzel::Fill(self, constant);
}

using RepeatsArgument = std::variant<std::int64_t, nb::list>;

// The first bad item decides: conversion and sign are checked together.
libzel::RepeatCounts RepeatCounts(const RepeatsArgument &repeats) {
    // The sign is tested before the cast, since -1 as an unsigned 64-bit number would ask for
    // 18446744073709551615 repeats. Zero is allowed.
    auto check = [](std::int64_t count) {
        if (count < 0) throw nb::value_error("negative dimensions are not allowed");
        return static_cast<std::uint64_t>(count);
    };
    if (const auto *count = std::get_if<std::int64_t>(&repeats)) return check(*count);
    const auto &list = std::get<nb::list>(repeats);
    std::vector<std::uint64_t> counts;
    counts.reserve(list.size());
    // Items are judged from left to right: [2, -1, "x"] raises ValueError at -1, while [2, "x",
    // -1] raises TypeError at "x".
    for (nb::handle item : list) {
        std::int64_t count = 0;
        if (!nb::try_cast<std::int64_t>(item, count, true)) throw nb::type_error("repeats must be int or list of ints");
        counts.push_back(check(count));
    }
    return counts;
}

// With true the library may fall back to a copy when the new shape cannot be a view of the old
// layout. The bindings must therefore treat the result as possibly shared.
PolyArray Reshape(const PolyArray &self, const ShapeArgument &shape) {
    return libzel::ReshapeView(self, CompleteShape(self, shape), true);
}

// A result without axes is handed out as its one polynomial.
using IndicesArgument = std::variant<std::int64_t, nb::list>;

std::variant<PolyArray, Poly> Take(const PolyArray &self, const IndicesArgument &indices,
                                   std::optional<std::int64_t> axis) {
    // The axis is examined before the list is converted.
    if (axis) libzel::CheckTakeAxis(self, *axis);
    // A single index is passed on as an integer, not as a list of one, so the library can tell
    // take(3) from take([3]).
    if (const auto *single = std::get_if<std::int64_t>(&indices)) return libzel::Take(self, *single, axis);
    const auto &list = std::get<nb::list>(indices);
    std::vector<std::int64_t> positions;
    positions.reserve(list.size());
    for (nb::handle item : list) {
        std::int64_t position = 0;
        // The message depends on whether an axis was given. The first item that does not convert
        // ends the call before an element is taken.
        if (!nb::try_cast<std::int64_t>(item, position, true))
            throw nb::type_error(axis ? "indices must be int or list of ints" : "indices must be an int or list of ints");
        positions.push_back(position);
    }
    // The list is moved because it is not needed afterwards. An empty Python list arrives as an
    // empty vector.
    return libzel::Take(self, std::move(positions), axis);
}

// Summing shape (2, 3) over axis 0 leaves one axis and stays an array; over (0, 1) no axis is left
// and the single element becomes a plain Poly. It can be moved out because the result array is a
// temporary of the caller.
std::variant<Poly, PolyArray> SumResult(PolyArray &&result) {
    if (result.dimension() == 0) return Poly(std::move(*result.data()));
    return std::move(result);
}

}  // namespace

// Handles one axis or a tuple of axes; both ways end in SumResult, so the choice between Poly and
// PolyArray is made in one place.
std::variant<Poly, PolyArray> SumAlong(const PolyArray &self, const AxisArgument &axis) {
    if (const int *single = std::get_if<int>(&axis)) return SumResult(libzel::SumPolyArray(self, *single));
    const auto &items = std::get<nb::tuple>(axis);
    // The conversion is all or nothing: one bad entry gives no list, and the error then quotes the
    // whole tuple.
    std::optional<std::vector<int>> axes = ConvertIntTuple(items);
    if (!axes)
        throw nb::type_error(libzel::Format("argument {} cannot be interpreted as axes", nb::str(items).c_str()).c_str());
    return SumResult(libzel::SumPolyArray(self, *axes));
}

void BindPolyArrayShapeOps(PolyArrayClass &cls) {
    const PolyArrayDocs &d = polyarray_docs;
    // Results that may share the array's elements carry keep_alive<0, 1>, so that they outlive the
    // last Python name of the array without losing its storage. Keep it when adding another view
    // method.
    cls.def_prop_ro("T", [](const PolyArray &self) { return libzel::TransposeView(self); }, nb::keep_alive<0, 1>(),
                    nb::sig("def T(self) -> vantrel.PolyArray[_Dim]"), doc(d.T));

    // Copying a PolyArray copies the handle, not the elements. The view has its own geometry, so
    // giving it a new shape leaves the original's shape alone, while writes to elements show in
    // both.
    cls.def("view", [](const PolyArray &self) { return PolyArray(self); }, nb::keep_alive<0, 1>(),
            nb::sig("def view(self) -> vantrel.PolyArray[_Dim]"), doc(d.view));
    // This row takes transpose(), transpose(None) and transpose((1, 0)). Separate integers, as in
    // transpose(1, 0), do not fit it and fall through to the *axes row.
    cls.def("transpose", &Transpose, nb::arg("axes").none() = nb::none(), nb::keep_alive<0, 1>(),
            nb::sig("def transpose(self, axes: tuple[int, ...] | None = None) -> vantrel.PolyArray[_Dim]"),
            doc(d.transpose));
    cls.def(
        "transpose",
        [](const PolyArray &self, const nb::args &axes) { return libzel::TransposeView(self, ReadAxes(axes)); },
        nb::arg("axes"), nb::keep_alive<0, 1>(), nb::sig("def transpose(self, *axes: int) -> vantrel.PolyArray[_Dim]"),
        doc(d.transpose_varargs));
    cls.def("swapaxes", &libzel::SwapAxes, nb::arg("axis1"), nb::arg("axis2"), nb::keep_alive<0, 1>(),
            nb::sig("def swapaxes(self, axis1: int, axis2: int) -> vantrel.PolyArray[_Dim]"), doc(d.swapaxes));
    cls.def("diagonal", &libzel::Diagonal, nb::arg("offset") = 0, nb::arg("axis1") = 0, nb::arg("axis2") = 1,
            nb::sig("def diagonal(self: vantrel.PolyArray[Dim], offset: int = 0, axis1: int = 0, axis2: int = 1) "
                    "-> vantrel.PolyArray[Dim]"),
            doc(d.diagonal));
    cls.def("fill", &FillArray, nb::arg("value"), nb::sig("def fill(self, value: vantrel.Poly | float | int) -> None"),
            doc(d.fill));
    // Unlike ravel, which returns a view where it can, this goes through the copying function, so
    // writes to the result do not reach the array.
    cls.def("flatten", [](const PolyArray &self) { return libzel::CopyPolyArray(self, true); },
            nb::sig("def flatten(self) -> vantrel.PolyArray[Dim1]"), doc(d.flatten));

    cls.def("roll", &libzel::Roll, nb::arg("shift"), nb::arg("axis").none() = nb::none(),
            nb::sig("def roll(self, shift: int, axis: int | None = None) -> vantrel.PolyArray[_Dim]"), doc(d.roll));
    // The axis is left out or None in this row, and the declared result has one dimension. An
    // integer axis, 0 included, does not match nb::none and goes to the next row.
    cls.def(
        "repeat",
        [](const PolyArray &self, const RepeatsArgument &repeats, nb::none) {
            return libzel::Repeat(self, RepeatCounts(repeats));
        },
        nb::arg("repeats"), nb::arg("axis").none() = nb::none(),
        nb::sig("def repeat(self, repeats: int | list[int], axis: None = None) -> vantrel.PolyArray[Dim1]"),
        doc(d.repeat));
    cls.def(
        "repeat",
        [](const PolyArray &self, const RepeatsArgument &repeats, std::int64_t axis) {
            return libzel::Repeat(self, RepeatCounts(repeats), axis);
        },
        nb::arg("repeats"), nb::arg("axis"),
        nb::sig("def repeat(self, repeats: int | list[int], axis: int) -> vantrel.PolyArray[_Dim]"),
        doc(d.repeat_axis));

    // Tried first, so reshape(6) and reshape((2, 3)) are settled here. Only a call such as
    // reshape(2, 3) reaches the row with *shape.
    cls.def("reshape", &Reshape, nb::arg("shape"), nb::keep_alive<0, 1>(),
            nb::sig("def reshape(self, shape: int | tuple[int, ...]) -> vantrel.PolyArray[Dim]"), doc(d.reshape));
    cls.def(
        "reshape",
        [](const PolyArray &self, const nb::args &shape) { return Reshape(self, nb::borrow<nb::tuple>(shape)); },
        nb::arg("shape"), nb::keep_alive<0, 1>(), nb::sig("def reshape(self, *shape: int) -> vantrel.PolyArray[Dim]"),
        doc(d.reshape_varargs));

    // Without an axis the library returns a Poly directly, so SumResult is not needed. None
    // matches only this row; an integer or a tuple goes to SumAlong.
    cls.def("sum", [](const PolyArray &self, nb::none) { return libzel::SumPolyArray(self); },
            nb::arg("axis").none() = nb::none(), nb::sig("def sum(self, axis: None = None) -> vantrel.Poly"), doc(d.sum));
    cls.def("sum", &SumAlong, nb::arg("axis"),
            nb::sig("def sum(self, axis: int | tuple[int, ...]) -> Poly | PolyArray[Dim]"), doc(d.sum_axis));

    // One row covers both cases of axis, because Take receives an optional and passes it on.
    cls.def("take", &Take, nb::arg("indices"), nb::arg("axis").none() = nb::none(),
            nb::sig("def take(self: vantrel.PolyArray[Dim], indices: int | list[int], axis: int | None = None) -> "
                    "vantrel.PolyArray[Dim]"),
            doc(d.take));
}

}  // namespace vantrel::detail
