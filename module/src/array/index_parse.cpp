// Basic indexing: an index checked against a shape and normalised into an
// element position or the slices of a strided view.
#include <Python.h>

#include <exception>
#include <stdexcept>

#include "array/index.hpp"
#include "libzel/format.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::IndexItem;
using libzel::PolyArray;

// Turns a Python index into either the position of one element or a list of items describing a
// view, and finds the element for such a position. ParseIndex dispatches on the kind of index and
// leaves tuples to ParseTuple, which converts all items first and matches them with axes
// afterwards. That order matters because converting an item can run Python code that changes the
// array. ElementAt accepts only the element forms of the result.
constexpr const char *kInvalidIndex =
    "only integers, slices (`:`), ellipsis (`...`), numpy.newaxis (`None`) and integer or boolean arrays are valid "
    "indices";

[[noreturn]] void ThrowZeroDim() {
    throw nb::index_error("too many indices for array: array is 0-dimensional, but 1 were indexed");
}

// Bounds as Python unpacks them, not yet fitted to an axis length. They can therefore be stored
// before the shape is known.
struct SliceBounds {
    Py_ssize_t start = 0, stop = 0, step = 0;
};

// May run Python code (__index__ of the slice's fields).
SliceBounds UnpackSlice(nb::handle slice) {
    SliceBounds b;
    // A step of zero fails here with Python's ValueError, so later code can rely on a non-zero
    // step.
    if (PySlice_Unpack(slice.ptr(), &b.start, &b.stop, &b.step) < 0) throw nb::python_error();
    return b;
}

// Python's slice.indices() against `length`, as a range of positions.
IndexItem NormaliseSlice(SliceBounds b, std::size_t length) {
    // The bounds are a by-value copy, adjusted in place. For [::-1] on length 4, start becomes 3
    // and stop -1, which gives a count of 4.
    const Py_ssize_t count = PySlice_AdjustIndices(static_cast<Py_ssize_t>(length), &b.start, &b.stop, b.step);
    // An empty range starts at 0, because the adjusted start may lie one past the end: [5:] on
    // length 5 leaves start at 5.
    if (count == 0) return {IndexItem::Kind::Range, 0, 0, b.step};
    return {IndexItem::Kind::Range, b.start, static_cast<std::size_t>(count), b.step};
}

IndexItem WholeAxis(std::size_t length) { return {IndexItem::Kind::Range, 0, length, 1}; }
IndexItem NewAxis() { return {IndexItem::Kind::NewAxis}; }
IndexItem Position(std::int64_t i) { return {IndexItem::Kind::Position, static_cast<std::ptrdiff_t>(i)}; }

// Negative indexes count from the end: with length 3, -1 becomes 2, while -4 becomes -1 and
// throws. The message quotes the index as given. An axis of length 0 rejects every index.
std::int64_t WrapIndex(std::int64_t index, std::size_t axis, std::size_t length) {
    std::int64_t wrapped = index < 0 ? index + static_cast<std::int64_t>(length) : index;
    if (wrapped < 0 || wrapped >= static_cast<std::int64_t>(length))
        throw std::out_of_range(libzel::Format("index {} is out of bounds for axis {} with size {}", index, axis, length));
    return wrapped;
}

ParsedIndex ParseTuple(const PolyArray &array, const nb::tuple &items) {
    // Here used counts the items that consume an axis, and integers those among them that are not
    // slices, so used - integers is the number of slices. None and the ellipsis are in neither
    // count.
    std::size_t nones = 0, used = 0, integers = 0;
    bool ellipsis = false;
    for (nb::handle item : items) {
        if (item.is_none()) {
            ++nones;
        } else if (item.ptr() == Py_Ellipsis) {
            if (ellipsis) throw std::out_of_range("an index can only have a single ellipsis ('...')");
            ellipsis = true;
        } else {
            ++used;
            if (!PySlice_Check(item.ptr())) ++integers;
        }
    }
    // Every conversion comes before the shape is read: an __index__ may
    // reshape the array being indexed. A conversion that fails stops the
    // conversions, and its error is raised when the walk below reaches its
    // item, so that the errors of the items before it come first.
    std::vector<SliceBounds> bounds;
    std::vector<std::int64_t> values;
    bounds.reserve(used - integers);
    values.reserve(integers);
    // One past the last item means no failure, a number the walk below never reaches.
    std::size_t failed_item = items.size();
    std::exception_ptr failure;
    std::size_t position_in_tuple = 0;
    for (nb::handle item : items) {
        if (PySlice_Check(item.ptr())) {
            try {
                bounds.push_back(UnpackSlice(item));
            } catch (...) {
                failure = std::current_exception();
            }
        } else if (!item.is_none() && item.ptr() != Py_Ellipsis) {
            std::int64_t value = 0;
            // Whatever makes the cast fail, the caller gets the same IndexError text.
            if (nb::try_cast<std::int64_t>(item, value, true)) {
                values.push_back(value);
            } else {
                failure = std::make_exception_ptr(nb::index_error(kInvalidIndex));
            }
        }
        if (failure) {
            failed_item = position_in_tuple;
            break;
        }
        ++position_in_tuple;
    }

    const std::vector<std::size_t> &shape = array.shape();
    const std::size_t ndim = shape.size();
    // This comes before the walk, so too many indices are reported ahead of a stored conversion
    // error. It also keeps ndim - used from wrapping below zero.
    if (used > ndim)
        throw std::out_of_range(libzel::Format(
            "too many indices for array: array is {}-dimensional, but {} were indexed", ndim, used));

    // As used is at most ndim here, integers == ndim rules out slices as well. An empty tuple on a
    // 0-d array also qualifies and gives an empty position.
    const bool element = nones == 0 && !ellipsis && integers == ndim;
    std::vector<int> position;
    libzel::ViewIndex slices;
    if (element) {
        position.reserve(ndim);
    } else {
        slices.reserve(ndim + nones);
    }
    // k is the current axis; next_slice and next_value step through the converted bounds and
    // values, which were stored in item order.
    std::size_t k = 0, next_slice = 0, next_value = 0, item_number = 0;
    for (nb::handle item : items) {
        // Rethrowing at the failed item also stops the walk before it reads a converted value that
        // was never stored.
        if (item_number++ == failed_item) std::rethrow_exception(failure);
        if (item.is_none()) {
            // A new axis consumes no axis of the array, so k stays where it is.
            slices.push_back(NewAxis());
        } else if (item.ptr() == Py_Ellipsis) {
            // The ellipsis fills in the axes that no other item uses. With shape (2, 3, 4) and
            // [..., 0], used is 1, so two whole axes are added and the 0 applies to axis 2.
            for (std::size_t skipped = 0; skipped < ndim - used; ++skipped) slices.push_back(WholeAxis(shape[k++]));
        } else if (PySlice_Check(item.ptr())) {
            slices.push_back(NormaliseSlice(bounds[next_slice++], shape[k]));
            ++k;
        } else {
            const std::int64_t wrapped = WrapIndex(values[next_value++], k, shape[k]);
            if (element) {
                position.push_back(static_cast<int>(wrapped));
            } else {
                slices.push_back(Position(wrapped));
            }
            ++k;
        }
    }
    if (element) return position;
    return slices;
}

}  // namespace

ParsedIndex ParseIndex(const PolyArray &array, const IndexArgument &index) {
    const std::vector<std::size_t> &shape = array.shape();
    switch (index.index()) {
        case 0:
            return libzel::ViewIndex{NewAxis()};
        case 1:
            return ParseTuple(array, std::get<nb::tuple>(index));
        case 2: {
            // Checking first reports a 0-d array before any of the slice's Python code runs.
            if (shape.empty()) ThrowZeroDim();
            const SliceBounds bounds = UnpackSlice(std::get<nb::slice>(index));
            if (shape.empty()) ThrowZeroDim();  // the slice's __index__ may have reshaped the array
            return libzel::ViewIndex{NormaliseSlice(bounds, shape[0])};
        }
        case 3:
            return libzel::ViewIndex{};
        default:
            break;
    }
    const std::int64_t i = std::get<std::int64_t>(index);
    if (shape.empty()) ThrowZeroDim();
    const std::int64_t length = static_cast<std::int64_t>(shape[0]);
    const std::int64_t wrapped = i < 0 ? i + length : i;
    if (wrapped < 0 || wrapped >= length)
        throw nb::index_error(libzel::Format("index {} is out of bounds for axis 0 with size {}", i, shape[0]).c_str());
    // On a 1-d array one integer names an element; with more axes it fixes only the first. For
    // shape (3, 4), -1 becomes a view item at position 2.
    if (shape.size() == 1) return wrapped;
    return libzel::ViewIndex{Position(wrapped)};
}

// Strides count elements, not bytes, since the offset is applied to a Poly pointer: strides (4, 1)
// and position {1, 2} give 6. The reference points into the array's own data, which lets SetItem
// write through it. A view index must not be passed.
libzel::Poly &ElementAt(PolyArray &array, const ParsedIndex &index) {
    std::ptrdiff_t offset = 0;
    if (const auto *position = std::get_if<std::int64_t>(&index)) {
        offset = *position * array.strides()[0];
    } else {
        const auto &positions = std::get<std::vector<int>>(index);
        for (std::size_t k = 0; k < positions.size(); ++k) offset += positions[k] * array.strides()[k];
    }
    return array.data()[offset];
}

}  // namespace vantrel::detail
