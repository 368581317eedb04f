// Help texts of PolyArray. A later overload repeats only what its own
// block shows: parameters, return text and exceptions.
#include "array/polyarray_docs.hpp"

#include <string>
#include <utility>

namespace vantrel::detail {
namespace {

using Raise = std::pair<std::string, std::string>;

// Builds the record of a second overload from the record of the first. Only repeat_axis and
// sum_axis go through it; other later overloads, such as transpose_varargs and decode_default,
// differ from their first form in the parameters and are written out in the table.
docstring DeriveOverloadDoc(const docstring &first) {
    // Fields not named here keep their defaults, so summary, description and example do not carry
    // over. From RepeatDoc the result has three parameter entries, the return text and two
    // exceptions; from SumDoc it has two parameter entries, the return text and no exceptions,
    // because SumDoc sets none.
    return {.params = first.params, .returns = first.returns, .raises = first.raises};
}

// Shared by getitem and setitem, so the wording has to hold for reading as well as for assigning.
// What differs between the two belongs in their own summaries, parameters and exceptions in the
// table.
const char kIndexDescription[] =
    "Supports indexing with integers, slices, ellipsis, and newaxis. Advanced indexing with arrays of indices is not "
    "supported.";
// Second parameter entry of getitem and setitem. Apart from "self" the entries carry no argument
// names, so their position tells which argument a text describes; in setitem the text for the
// assigned value therefore has to come after this one.
const char kIndexParam[] = "An index specified as an integer, slice, ellipsis, or newaxis.";
// A Raise holds the exception name first and the condition second. Because it contains std::string
// objects it may be built at start-up, in definition order within this unit, so the Raise
// constants must stay above polyarray_docs, which copies them. The take record spells out the same
// IndexError text itself, so an edit here does not reach it.
const Raise kIndexOutOfBounds{"IndexError", "If any index is out of bounds."};

// Used by transpose and transpose_varargs. The swapaxes record has its own return text and does
// not follow a change made here.
const char kTransposeReturns[] = "Array with permuted axes.";
// Covers two different mistakes. For an array with three axes, (0, 1, 3) names an axis that does
// not exist, while (0, 0, 1) stays in range but repeats an axis and so is no permutation.
const Raise kTransposeValue{"ValueError", "If any axis is out of bounds or permutation is invalid."};
// Listed after kTransposeValue in both transpose records. It is also attached to the form that
// takes the axes as positional arguments, so a change of wording shows up under both ways of
// calling.
const Raise kTransposeType{"TypeError", "If axes is not a tuple of integers."};

// Used by reshape and reshape_varargs. That the result is a view is said only in the summary of
// reshape, since the varargs record has no summary.
const char kReshapeReturns[] = "Reshaped array.";
// With 12 elements, (3, 4) fits, and so does (3, -1), where the unknown dimension is inferred as
// 4. (5, -1) is incompatible because 12 is not a multiple of 5.
const Raise kReshapeValue{"ValueError", "If shape is incompatible with current size."};
// Names both an int and a tuple because the same text serves the tuple form and the form with one
// integer for each axis.
const Raise kReshapeType{"TypeError", "If shape is not int/tuple of ints."};

// Second parameter entry, after "self", in all six evaluate and decode records. The double
// backticks are reStructuredText literals and need to stay balanced.
const char kValuesParam[] = "Values from optimization results, such as ``result.best.values``.";
// For the four evaluate and decode records with a numeric result: the plain forms and those with a
// numeric default. The symbolic forms use kSymbolicReturns instead, since they yield a PolyArray.
const char kEvaluateReturns[] = "Evaluated numeric values with the same shape.";
// Third parameter entry of evaluate_default and decode_default. The plain evaluate and decode
// records stop after ``values``, so they have two entries where these have three.
const char kDefaultParam[] = "The default numeric value used for variables not present in ``values``.";
// Describes the same argument as kDefaultParam, in the same third position, but for the overloads
// in which it is ``None`` rather than a number. Keeping the texts apart lets each overload explain
// just the value it takes.
const char kSymbolicParam[] = "Set to ``None`` to keep unassigned variables symbolic.";
// Return text of evaluate_symbolic and decode_symbolic. The substitute record words its own result
// separately, so the two can change independently.
const char kSymbolicReturns[] = "Array with substitutions applied.";
// An unfinished sentence that the where record completes twice, with "``True``." for x and
// "``False``." for y. The trailing space is needed: without it the text would read "condition
// is``True``.", and the reStructuredText literal would not be recognized. As this is a character
// array, it has to be wrapped in std::string before + can append a literal to it.
const char kWhereOperand[] = "Array or scalar (``PolyArray``, ``Poly``, ``ndarray``, ``list``, ``float``, or ``int``) "
                             "from which to select elements where the condition is ";

// Shared by to_list and its alias tolist. The alias record refers to to_list in its summary but
// still states the return text, so the 0D case is visible without following the reference.
const char kToListReturns[] = "Nested representation of elements, or the scalar polynomial itself for 0D arrays.";
// Shared by to_numpy and its alias tonumpy. The element type, ``float64``, is given only in the
// summary of to_numpy.
const char kToNumpyReturns[] = "Converted NumPy array.";

// A function rather than a constant because the table needs the text twice: whole for repeat, and
// through DeriveOverloadDoc for repeat_axis. Each call builds a fresh record, so both take their
// parameters, return text and exceptions from one place, and nothing depends on the order in which
// constants are initialized.
docstring RepeatDoc() {
    // The parameter list already includes the axis, and the summary and description cover both
    // forms, because the derived record drops those two fields. Text that only the axis overload
    // needs therefore has to go here to be shown at all. As an example of the described behavior,
    // repeating [[a, b], [c, d]] twice without an axis gives the 1D array [a, a, b, b, c, c, d,
    // d].
    return {.summary = "Repeat elements of the array.",
            .description = "When ``axis`` is ``None``, repetitions are applied to the flattened array, and a 1D "
                           "array is returned.",
            .params = {"self", "The number of repetitions for each element, or a list of repetitions.",
                       "Axis along which to repeat. If ``None``, the array is repeated as a flattened array."},
            .returns = "Array with repeated elements.",
            .raises = {{"ValueError",
                        "If repeats contains negative values, axis is out of bounds, or shapes are incompatible."},
                       {"TypeError", "If repeats is not an integer or list of integers."}}};
}

// Called twice like RepeatDoc, for sum and, through DeriveOverloadDoc, for sum_axis. An exception
// added here would appear in both records.
docstring SumDoc() {
    // The description explains both forms together because sum_axis keeps no description. For a
    // (2, 3) array, reducing axis 0 leaves three elements, while reducing both axes leaves no axis
    // and gives a single polynomial.
    return {.summary = "Sum array elements over the specified axis or axes.",
            .description = "Without ``axis``, all elements are summed into a single polynomial. With ``axis``, the "
                           "output type depends on the reduced dimensions.",
            .params = {"self", "The axis or axes to reduce."},
            .returns = "Summation result. Shape depends on ``axis``."};
}

}  // namespace

// Designated initializers must follow the declaration order of PolyArrayDocs, so a new member goes
// at the same place in both. A member omitted here would still compile and leave its help text
// empty. Parameter lists start with "self" except in where, which is a module function and begins
// directly with the condition. Adjacent literals are joined without a separator, so each piece
// needs its own space at the break, and line breaks in the help must be written as \n. In the
// getitem example the blank line after the directive and the indentation are what make the
// following lines a code block.
const PolyArrayDocs polyarray_docs{
    .arithmetic = {.summary = "Perform element-wise arithmetic between two polynomial arrays, or between a "
                              "polynomial array and a scalar, using broadcasting rules."},
    .inplace_arithmetic = {.summary = "Perform element-wise arithmetic in place between two polynomial arrays, or "
                                      "between a polynomial array and a scalar, using broadcasting rules."},
    .matmul = {.summary = "Perform matrix multiplication on two polynomial arrays. For arrays with three or more "
                          "dimensions, the last two dimensions are treated as matrices and the remaining dimensions "
                          "as batch dimensions. Broadcasting is applied to the batch dimensions."},
    .comparison = {.summary = "Perform element-wise comparisons between two polynomial arrays, or between a "
                              "polynomial array and a scalar, using broadcasting rules."},
    .unary = {.summary = "Perform an element-wise arithmetic operation."},
    .logic = {.summary = "Perform an element-wise logical operation between two polynomial arrays, or between a "
                         "polynomial array and a boolean, using broadcasting rules. This is meaningful only for "
                         "polynomials that take values 0 or 1."},
    .inplace_logic = {.summary = "Perform an element-wise logical operation in place between two polynomial arrays, "
                                 "or between a polynomial array and a boolean, using broadcasting rules. This is "
                                 "meaningful only for polynomials that take values 0 or 1."},
    .number_cast = {.summary = "Cast a polynomial array to a number. This is valid only when the array has exactly "
                               "one element and that element is a constant polynomial."},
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
    .repr_latex = {.summary = "Return a LaTeX string for rich display in IPython."},
    .size = {.summary = "The total number of elements in the array."},
    .ndim = {.summary = "The number of dimensions of the array."},
    .flat = {.summary = "A 1D view of the array.",
             .description = "Unlike :meth:`~vantrel.PolyArray.flatten`, this property is a view."},
    .shape = {.summary = "The shape of the array.",
              .description = "Read this property to get the current shape as a tuple. Set this property to reshape "
                             "the array in-place if the requested shape is compatible with the current size."},
    .T = {.summary = "A transposed view of the array.",
          .description = "Equivalent to :meth:`~vantrel.PolyArray.transpose` with default axis order."},
    .view = {.summary = "Return a view of the same underlying data.", .returns = "View of the same underlying data."},
    .transpose = {.summary = "Permute axes and return a transposed view.",
                  .description = "If ``axes`` is not specified, the axis order is reversed. Negative axes are "
                                 "supported and are normalized using the array dimension.",
                  .params = {"self", "Axis permutation. If ``None``, the axis order is reversed."},
                  .returns = kTransposeReturns,
                  .raises = {kTransposeValue, kTransposeType}},
    .transpose_varargs = {.params = {"self", "Axis permutation specified as positional arguments."},
                          .returns = kTransposeReturns,
                          .raises = {kTransposeValue, kTransposeType}},
    .swapaxes = {.summary = "Return a view with two axes swapped.",
                 .params = {"self", "The first axis.", "The second axis."},
                 .returns = "Array with the two axes swapped.",
                 .raises = {{"ValueError", "If either axis is out of bounds."}}},
    .diagonal = {.summary = "Return a diagonal extracted from the array.",
                 .description = "Take the diagonal along ``axis1`` and ``axis2`` with optional ``offset``. Unlike "
                                "NumPy, return a copy.",
                 .params = {"self", "Offset of the diagonal.", "First axis.", "Second axis."},
                 .returns = "Diagonal extracted along the specified axes.",
                 .raises = {{"ValueError", "If axes are out of bounds or identical."}}},
    .fill = {.summary = "Fill all elements with a single polynomial or scalar value.",
             .params = {"self", "The value to assign to all elements."}},
    .flatten = {.summary = "Return a flattened 1D copy of the array.", .returns = "Flattened copy."},
    .roll = {.summary = "Roll array elements along an axis.",
             .description = "If ``axis`` is ``None``, the array is rolled in flattened order. Unlike NumPy, ``roll`` "
                            "is provided as a method, and cannot roll multiple axes simultaneously.",
             .params = {"self", "The shift amount.",
                        "Axis to roll. If ``None``, the array is rolled as a flattened array."},
             .returns = "Array with rolled elements.",
             .raises = {{"ValueError", "If axis is out of bounds."}}},
    .repeat = RepeatDoc(),
    .repeat_axis = DeriveOverloadDoc(RepeatDoc()),
    .reshape = {.summary = "Return a reshaped view of the array.",
                .description = "The new shape must be compatible with the current size. At most one ``-1`` is "
                               "allowed to infer an unknown dimension.",
                .params = {"self", "The new shape specified as a tuple."},
                .returns = kReshapeReturns,
                .raises = {kReshapeValue, kReshapeType}},
    .reshape_varargs = {.params = {"self", "The new shape given as one integer for each axis."},
                        .returns = kReshapeReturns,
                        .raises = {kReshapeValue, kReshapeType}},
    .sum = SumDoc(),
    .sum_axis = DeriveOverloadDoc(SumDoc()),
    .take = {.summary = "Take elements from the array along an axis.",
             .description = "If ``axis`` is ``None``, indices are interpreted on the flattened array. Elements are "
                            "always copied, even when a view could be returned.",
             .params = {"self", "A single index or a list of indices.",
                        "Axis to take from. If ``None``, flattened indexing is used."},
             .returns = "Selected elements. Shape depends on ``indices`` and ``axis``.",
             .raises = {{"IndexError", "If any index is out of bounds."},
                        {"ValueError", "If axis is out of bounds."},
                        {"TypeError", "If indices is not int or list of ints."}}},
    .nonzero = {.summary = "Return the indices of non-zero elements.",
                .returns = "Tuple of index arrays, one for each dimension."},
    .evaluate = {.summary = "Evaluate each element by substituting variable values.",
                 .description = "Pass optimization result values to get a NumPy array with the same shape. The "
                                "behavior for unassigned variables can be controlled by ``default``.",
                 .params = {"self", kValuesParam},
                 .returns = kEvaluateReturns},
    .evaluate_default = {.params = {"self", kValuesParam, kDefaultParam}, .returns = kEvaluateReturns},
    .evaluate_symbolic = {.description = "When ``default=None``, keep variables not present in ``values`` symbolic "
                                         "and return a :class:`~vantrel.PolyArray`.",
                          .params = {"self", kValuesParam, kSymbolicParam},
                          .returns = kSymbolicReturns},
    .decode = {.summary = "Deprecated alias of :meth:`~vantrel.PolyArray.evaluate`.",
               .description = "This method is deprecated since Vantrel v1.0.0 and will be removed in a future version.",
               .params = {"self", kValuesParam},
               .returns = kEvaluateReturns},
    .decode_default = {.params = {"self", kValuesParam, kDefaultParam}, .returns = kEvaluateReturns},
    .decode_symbolic = {.params = {"self", kValuesParam, kSymbolicParam}, .returns = kSymbolicReturns},
    .substitute = {.summary = "Substitute variables in all elements of the array.",
                   .params = {"self", "A mapping from variables to numeric values or polynomials."},
                   .returns = "Array after substitution."},
    .copy = {.summary = "Return a copy of the array.",
             .description = "Each polynomial in the array is copied as well.",
             .returns = "Copy of the array."},
    .ravel = {.summary = "Return a flattened 1D view when possible.", .returns = "Flattened view when possible."},
    .to_list = {.summary = "Convert the polynomial array to nested Python lists.",
                .description = "For 0D arrays, return the scalar polynomial itself.",
                .returns = kToListReturns},
    .tolist = {.summary = "Alias of :meth:`~vantrel.PolyArray.to_list`.", .returns = kToListReturns},
    .to_numpy = {.summary = "Convert the polynomial array to a NumPy ``float64`` ndarray.",
                 .returns = kToNumpyReturns},
    .tonumpy = {.summary = "Alias of :meth:`~vantrel.PolyArray.to_numpy`.", .returns = kToNumpyReturns},
    .where = {.summary = "Select elements from x or y depending on condition.",
              .description = "Return a :class:`~vantrel.PolyArray` broadcast-compatible with ``x`` and ``y``, where "
                             "each element is ``x[i]`` if ``condition[i]`` is ``True``, otherwise ``y[i]``.\nAll of "
                             "``condition``, ``x``, and ``y`` are broadcast to a common shape.",
              .params = {"Condition array or scalar (``ndarray``, ``list`` of ``bool``, or ``bool``). If "
                         "``condition`` is an ``ndarray`` with a numeric (``int``/``float``) dtype, it is implicitly "
                         "converted to ``bool`` (non-zero elements are treated as ``True``, matching NumPy). If "
                         "``condition`` is a ``list``, its elements must be ``bool``-like; numeric elements are not "
                         "supported.",
                         std::string(kWhereOperand) + "``True``.", std::string(kWhereOperand) + "``False``."},
              .returns = "Result :class:`~vantrel.PolyArray`. Shape depends on broadcasting of ``condition``, "
                         "``x``, and ``y``."},
};

}  // namespace vantrel::detail
