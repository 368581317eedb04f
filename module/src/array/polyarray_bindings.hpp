// The pieces of PolyArray's registration written in this directory, each
// binding its members in the order they appear on the class.
#pragma once

#include <nanobind/nanobind.h>

#include "array/bindings.hpp"
#include "docstring/docstring.hpp"

namespace vantrel::detail {

// __getitem__ and __setitem__.
void BindPolyArrayIndexing(PolyArrayClass &cls);
// __copy__, __deepcopy__, PolyArray.Iterator, __iter__ and __len__.
void BindPolyArrayIteration(PolyArrayClass &cls);
// The properties size, ndim, flat and shape.
void BindPolyArrayShape(PolyArrayClass &cls);
// copy and ravel.
void BindPolyArrayCopies(PolyArrayClass &cls);

// The help texts of the members bound here.
struct PolyArrayDocs {
    docstring getitem, setitem, dunder_copy, iter, iterator_next, len;
    docstring size, ndim, flat, shape, copy, ravel;
};

extern const PolyArrayDocs polyarray_docs;

}  // namespace vantrel::detail
