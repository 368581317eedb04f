// Copies, iteration over the first axis, and len().
#include <variant>
#include <vector>

#include "array/polyarray_bindings.hpp"
#include "array/polyarray_docs.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::Poly;

// Arrays of 0 or 1 dimension: their elements, in row-major order.
struct ElementWalk {
    PolyArray array;  // a handle: own geometry, shared elements
    std::size_t position = 0;
    std::size_t end = 0;
    std::vector<std::size_t> index;
    std::ptrdiff_t offset = 0;

    // Returns the current element and moves on like an odometer: the last axis advances first and
    // carries into the one before it. With shape {3} and stride 2 the offsets are 0, 2, 4. A 0-d
    // array has no axes, so only position changes.
    Poly &Next() {
        // The element is taken before the offset moves.
        Poly &element = array.data()[offset];
        ++position;
        for (std::size_t k = index.size(); k-- > 0;) {
            offset += array.strides()[k];
            if (++index[k] < array.shape()[k]) break;
            // Takes back the whole run along this axis. For shape {3} and stride 2 the offset has
            // reached 6 and index[k] is 3, so 6 - 2 * 3 gives 0. It must come before index[k] is
            // cleared.
            offset -= array.strides()[k] * static_cast<std::ptrdiff_t>(index[k]);
            index[k] = 0;
        }
        return element;
    }
};

// Arrays of 2 or more dimensions: views of the sub-arrays along axis 0.
struct SubArrayWalk {
    PolyArray array;
    std::size_t i = 0;
    std::vector<std::size_t> shape;
    std::vector<std::ptrdiff_t> strides;

    // Makes a view of row i without copying elements. For shape (2, 3) with strides (3, 1), i = 1
    // starts 3 elements in and has shape (3) and stride (1). The index is cast to a signed type
    // because strides are signed.
    PolyArray Next() {
        const Poly *first = array.data() + static_cast<std::ptrdiff_t>(i) * array.strides()[0];
        ++i;
        return libzel::ShareElements(array, first, shape, strides);
    }
};

struct PolyArrayIterator {
    std::variant<ElementWalk, SubArrayWalk> walk;
};

// The walk stores its own handle and end position, so assigning a new shape to the array during a
// loop does not disturb it. The sub-array shape and strides drop axis 0 once here and are reused
// for each row.
PolyArrayIterator Iterate(const PolyArray &self) {
    if (self.dimension() < 2)
        return {ElementWalk{self, 0, self.size(), std::vector<std::size_t>(self.dimension(), 0), 0}};
    return {SubArrayWalk{self, 0, std::vector<std::size_t>(self.shape().begin() + 1, self.shape().end()),
                        std::vector<std::ptrdiff_t>(self.strides().begin() + 1, self.strides().end())}};
}

// The end is tested before the walk advances, so a finished iterator keeps raising StopIteration
// and an empty first axis stops at once. Elements go out by reference, sub-arrays as new view
// objects.
nb::object Next(PolyArrayIterator &it) {
    if (auto *walk = std::get_if<ElementWalk>(&it.walk)) {
        if (walk->position == walk->end) throw nb::stop_iteration();
        return nb::cast(&walk->Next(), nb::rv_policy::reference);
    }
    auto &walk = std::get<SubArrayWalk>(it.walk);
    if (walk.i == walk.array.shape()[0]) throw nb::stop_iteration();
    return nb::cast(walk.Next(), nb::rv_policy::move);
}

// The memo dictionary can be ignored, because copy.deepcopy records the returned copy in it by
// itself.
PolyArray DeepCopy(const PolyArray &self, const nb::dict &) { return libzel::CopyPolyArray(self, false); }

}  // namespace

void BindPolyArrayIteration(PolyArrayClass &cls) {
    const PolyArrayDocs &d = polyarray_docs;
    cls.def("__copy__", &CopyArray,
            nb::sig("def __copy__(self) -> vantrel.PolyArray[_Dim]"), doc(d.dunder_copy));
    cls.def("__deepcopy__", &DeepCopy, nb::sig("def __deepcopy__(self, arg: dict, /) -> vantrel.PolyArray[_Dim]"),
            doc(d.dunder_copy));

    // The iterator class is nested in PolyArray, so Python sees it as PolyArray.Iterator. Its
    // __next__ ties each result to the iterator, and __iter__ below ties the iterator to the
    // array.
    nb::class_<PolyArrayIterator>(cls, "Iterator", nb::is_generic(),
                                  nb::sig("class Iterator(typing.Generic[__Dim])"))
        .def("__iter__", [](nb::handle self) { return nb::borrow(self); },
             nb::sig("def __iter__(self) -> typing.Self"))
        .def("__next__", &Next, nb::keep_alive<0, 1>(),
             nb::sig("def __next__(self) -> Poly | PolyArray[Dim]"), doc(d.iterator_next));

    cls.def("__iter__", &Iterate, nb::keep_alive<0, 1>(),
            nb::sig("def __iter__(self) -> vantrel.PolyArray.Iterator[_Dim]"), doc(d.iter));
    // A 0-d array has length 0 although iterating over it yields its one element. Its truth value
    // does not follow from this length, since Python asks __bool__ first.
    cls.def("__len__", [](const PolyArray &self) { return self.dimension() == 0 ? 0 : self.shape()[0]; },
            doc(d.len));
}

}  // namespace vantrel::detail
