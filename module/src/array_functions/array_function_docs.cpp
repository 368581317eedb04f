/*
 * Builds the help texts that the registration code attaches to the overloads of sum, einsum,
 * matmul and dot. Texts needed by more than one overload come from small functions, and Repeated
 * cuts such a text down to the parts a later overload shows again. All of them end up in one
 * constant object, which is filled once during static initialization and only read afterwards.
 */
#include "array_functions/array_function_docs.hpp"

namespace vantrel::detail {
namespace {

// A function rather than a constant, because the table below needs this text twice: whole for the
// overload without an axis, and through Repeated for the one with an axis. The two parameter texts
// carry no names, so they must stay in the order of the arguments, array before axis.
docstring ArraySumDoc() {
    return {.summary = "Sum elements of a polynomial array, sequence, or iterator.",
            .description = "When the argument is a :class:`~vantrel.PolyArray`, this function is equivalent to the "
                           ":meth:`~vantrel.PolyArray.sum` method of :class:`~vantrel.PolyArray`.\n"
                           "If ``axis`` is ``None``, all elements are summed and a :class:`~vantrel.Poly` is "
                           "returned.\n"
                           "If ``axis`` is specified, reduction is applied along that axis and a "
                           ":class:`~vantrel.PolyArray` or :class:`~vantrel.Poly` is returned depending on the result "
                           "shape.",
            .params = {"Array, sequence, or iterator whose elements the function adds.",
                       "Axis or axes to reduce. If ``None``, sum all elements."},
            .returns = "Summed polynomial or polynomial array.",
            .raises = {{"ValueError", "If ``axis`` is out of bounds or invalid."}}};
}

// Serves three overloads: the sequence form shows it whole, the iterable and iterator forms show
// the repeated part. The texts therefore speak of a sequence or iterator in general, and their
// order follows the arguments, items before function.
docstring MappedSumDoc() {
    return {.summary = "Map each element and sum the mapped values.",
            .description = "If a sequence (iterable or iterator) and a function are provided, this function maps each "
                           "element to a polynomial and sums the mapped polynomials.",
            .params = {"Sequence or iterator of elements to map and sum.", "Mapping function applied to each element."},
            .returns = "Sum of mapped elements."};
}

// The literals join without a separator, so each piece that continues a sentence ends in its own
// space, and each list item ends in a newline. There are no parameter texts, since both dot
// overloads take unnamed positional arguments.
docstring DotDoc() {
    return {.summary = "Compute dot product for polynomial arrays and NumPy arrays.",
            .description = "Specifically,\n"
                           "- If both operands are 1-D, perform an inner product and return a :class:`~vantrel.Poly`.\n"
                           "- If either operand is 0-D, perform element-wise multiplication.\n"
                           "- If the left operand is 1-D or more and the right operand is 2-D or more, compute the "
                           "product and sum over the last axis of the left operand and the second-to-last axis of the "
                           "right operand.\n"
                           "- If the right operand is 1-D, it is treated as a 2-D array with shape (N, 1).",
            .returns = "Dot-product result."};
}

// The parameter texts, returns text and raises of a first overload.
docstring Repeated(const docstring &first) {
    // Summary and description are left out and keep their defaults. For ArraySumDoc this leaves
    // two parameter texts, the returns text and the ValueError entry; for MappedSumDoc, which sets
    // no raises, that list is copied as it is.
    return {.params = first.params, .returns = first.returns, .raises = first.raises};
}

}  // namespace

// The extern declaration in the included header gives this const object external linkage; without
// it the name would be local to this source and the registration code could not link to it.
// Designated initializers must follow the order in which the struct declares its members, so a new
// text goes to the same place in both. The deprecated_sum text is attached to the first of the
// three range overloads only, and its advice matches the message that WarnDeprecatedSum emits, so
// the two should change together.
const ArrayFunctionDocs array_function_docs{
    .array_sum = ArraySumDoc(),
    .array_sum_repeated = Repeated(ArraySumDoc()),
    .sequence_sum =
        {.summary = "Sum a sequence or iterator efficiently.",
         .description =
             "When the argument elements are :class:`~vantrel.Poly`, :class:`~vantrel.Constraint`, or "
             ":class:`~vantrel.ConstraintList`, this function behaves like Python's built-in :func:`sum` but uses an "
             "algorithm that reduces intermediate growth during accumulation. In this context, built-in :func:`sum` "
             "can show :math:`O(n^2)`-like behavior, while this function is typically closer to :math:`O(n)`. Here, "
             ":math:`n` denotes the total number of terms in a :class:`~vantrel.Poly` or the total number of elements "
             "in a :class:`~vantrel.ConstraintList`.",
         .params = {"Input sequence or iterator to sum."},
         .returns = "Summed result."},
    .constraint_sum = {.summary = "Sum a sequence or iterator of constraints.",
                       .params = {"Input sequence or iterator to sum."},
                       .returns = "Sum of all elements."},
    .deprecated_sum = {.summary = "Deprecated overload of :func:`~vantrel.sum`.",
                       .description = "The overload that takes ``start``, ``stop``, ``func`` has been deprecated since "
                                      "Vantrel v1.0.0 and will be removed in a future release.\n"
                                      "Use ``vantrel.sum(iterable, func)`` instead."},
    .mapped_sum = MappedSumDoc(),
    .mapped_sum_repeated = Repeated(MappedSumDoc()),
    .einsum = {.summary = "Einstein summation for polynomial arrays and NumPy arrays.",
               .description = "Compute the expression defined by ``subscripts`` using ``PolyArray`` and/or NumPy "
                              "operands, similar to ``numpy.einsum``.",
               .params = {"Subscript notation. For example, ``'ij,jk->ik'`` for matrix multiplication or "
                          "``'i,i->'`` for dot product.",
                          "Operands (``PolyArray`` or ``numpy.ndarray``)."},
               .returns = "Computed result for ``subscripts``.",
               .raises = {{"TypeError", "If no operand is provided or an operand type is invalid."}}},
    .matmul = {.summary = "Matrix multiplication for polynomial arrays and NumPy arrays.",
               .description = "If both operands are 2-D, perform matrix multiplication. If one operand is 1-D and the "
                              "other is 2-D, perform vector-matrix or matrix-vector multiplication. If both operands "
                              "are 1-D, perform dot product. If either operand is a 3-D array or higher, perform "
                              "batched matrix multiplication.",
               .returns = "Matrix multiplication result."},
    .dot = DotDoc(),
    .dot_repeated = {.returns = DotDoc().returns},
};

}  // namespace vantrel::detail
