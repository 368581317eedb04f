// Help texts of the PolyArray members bound in this directory.
#include "array/polyarray_bindings.hpp"

namespace vantrel::detail {
namespace {

const char kIndexDescription[] =
    "Supports indexing with integers, slices, ellipsis, and newaxis. Advanced indexing with arrays of indices is not "
    "supported.";
const char kIndexParam[] = "An index specified as an integer, slice, ellipsis, or newaxis.";
const std::pair<std::string, std::string> kIndexOutOfBounds{"IndexError", "If any index is out of bounds."};

}  // namespace

const PolyArrayDocs polyarray_docs{
    .getitem = {.summary = "Return a polynomial or a polynomial subarray.",
                .description = kIndexDescription,
                .params = {"self", kIndexParam},
                .returns = "Selected element or slice, depending on the index.",
                .raises = {kIndexOutOfBounds, {"TypeError", "If index type is invalid."}},
                .example = ".. code-block:: python\n"
                           "\n"
                           "    from vantrel import VariableGenerator, newaxis\n"
                           "\n"
                           "    q = VariableGenerator().array(\"Binary\", (3, 4))\n"
                           "    print(q[1, 2])  # Output: q_{1,2}\n"
                           "    print(q[0])  # Output: [q_{0,0}, q_{0,1}, q_{0,2}, q_{0,3}]\n"
                           "    print(q[:, 0])   # Output: [q_{0,0}, q_{1,0}, q_{2,0}]\n"
                           "    print(q[..., 0])  # Output: [q_{0,0}, q_{1,0}, q_{2,0}]\n"
                           "    print(q[1, newaxis])  # Output: [[q_{1,0}, q_{1,1}, q_{1,2}, q_{1,3}]]"},
    .setitem = {.summary = "Assign a polynomial or a polynomial subarray.",
                .description = kIndexDescription,
                .params = {"self", kIndexParam, "Value to assign, compatible with the indexed shape."},
                .raises = {kIndexOutOfBounds,
                           {"TypeError", "If index type is invalid or value shape is incompatible."}}},
    .dunder_copy = {.summary = "Copy the array.",
                    .description = "Each polynomial in the array is copied as well. Equivalent to "
                                   ":meth:`~vantrel.PolyArray.copy`."},
    .iter = {.summary = "Iterate over the first axis of the polynomial array.",
             .description = "If the array has one or fewer dimensions, each yielded item is a polynomial.\nIf the "
                            "array has two or more dimensions, each yielded item is a subarray with one fewer "
                            "dimension."},
    .iterator_next = {.summary = "Return the next element along the first axis of the array."},
    .len = {.summary = "Return the number of elements along the first axis."},
    .size = {.summary = "The total number of elements in the array."},
    .ndim = {.summary = "The number of dimensions of the array."},
    .flat = {.summary = "A 1D view of the array when possible, otherwise a copy.",
             .description = "Unlike :meth:`~vantrel.PolyArray.flatten`, this property is a view when the elements "
                            "can be addressed with one stride; otherwise it is a copy, and writes to it do not reach "
                            "the array."},
    .shape = {.summary = "The shape of the array.",
              .description = "Read this property to get the current shape as a tuple. Set this property to reshape "
                             "the array in-place if the requested shape is compatible with the current size."},
    .copy = {.summary = "Return a copy of the array.",
             .description = "Each polynomial in the array is copied as well.",
             .returns = "Copy of the array."},
    .ravel = {.summary = "Return a flattened 1D view when possible, otherwise a copy.",
              .returns = "Flattened view when possible, otherwise a copy."},
};

}  // namespace vantrel::detail
