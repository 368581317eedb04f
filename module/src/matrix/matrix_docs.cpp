// Help texts of Matrix.
#include "matrix/matrix_docs.hpp"

namespace vantrel::detail {

namespace {

// Supplies the help texts of the Python class Matrix, which register_matrix passes to doc() one
// field at a time. The two evaluate overloads have separate entries that share this string, and
// one add entry serves both operand orders.
constexpr const char *kValuesParam =
    "Variable values obtained from optimization results, e.g. ``result.best.values``.";

}  // namespace

// The params lists begin with self, so evaluate has two entries and evaluate_default three.
// Backslashes are doubled for LaTeX: a single one in \top would put a tab before "op". As the
// texts count dimensions, a two-dimensional x has a four-dimensional Q and a two-dimensional p. By
// the default rule in the evaluate text, an integer variable bounded by 2 and 5 takes 5, since 0
// is outside the bounds; with only the lower bound 2 it takes 2.
const MatrixDocs matrix_docs{
    .str = {.summary = "Return a human-readable string representation of the matrix form."},
    .repr = {.summary = "Return a developer-friendly string representation of the matrix form."},
    .latex = {.summary = "Return a LaTeX representation string for rich display in IPython."},
    .quadratic = {
        .summary = "Quadratic coefficient array ``Q``.",
        .description = "For a variable array ``x`` with ``n`` dimensions, the quadratic coefficient array ``Q`` has "
                       "``2n`` dimensions.\nWhen ``x`` is one-dimensional, ``Q`` is a 2D matrix.",
    },
    .linear = {
        .summary = "Linear coefficient array ``p``.",
        .description = "For a variable array ``x`` with ``n`` dimensions, the linear coefficient array ``p`` also "
                       "has ``n`` dimensions.\nWhen ``x`` is one-dimensional, ``p`` is a 1D vector.",
    },
    .constant = {.summary = "Constant term ``c``."},
    .variable_array = {
        .summary = "Variable array ``x`` used in the matrix representation.",
        .description = "Use this array when constructing constraints for a matrix objective.",
        .returns = "Variable array used in this representation.",
    },
    .to_poly = {
        .summary = "Convert this matrix form to :class:`~vantrel.Poly`.",
        .returns = "Polynomial converted from this matrix form.",
    },
    // For the sums with constraints, which give models.
    .add = {
        .summary = "Create a :class:`~vantrel.Model` whose objective is this matrix form, with the given "
                   "constraints.",
        .params = {"self", "Constraints to include."},
        .returns = "Model containing this objective and the given constraints.",
    },
    .evaluate = {
        .summary = "Evaluate the matrix objective using the provided variable assignments.",
        .description =
            "Substitute variables in ``x`` with the given ``values`` and evaluate ``x^\\top Q x + p^\\top x + c``.\n"
            "If ``default`` is not specified, a variable that ``values`` does not give takes the default value of "
            "its type: ``0`` for a binary variable, ``-1`` for an Ising variable, and, for an integer or a real "
            "variable, ``0`` if the bounds hold ``0``, else the upper bound, or the lower bound when the variable "
            "has no upper bound.",
        .params = {"self", kValuesParam},
        .returns = "Evaluated objective value.",
    },
    .evaluate_default = {
        .params = {"self", kValuesParam, "Default value used for variables not included in ``values``."},
        .returns = "Evaluated objective value.",
    },
};

}  // namespace vantrel::detail
