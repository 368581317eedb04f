// Help texts of Poly's bindings. Only summary, description, params and raises
// are used; a method's first params entry is self and is never shown.
#include <string>

#include "docstring/migration_guide.hpp"
#include "poly/poly_docs.hpp"

namespace vantrel::detail {
namespace {

// An exception name and its explanation, shared by the entries for int_, float_ and index, whose
// bindings all read the value through ConstantValue. This is help text only: the message a caller
// sees at run time is written in ConstantValue, so a change to one wording does not reach the
// other. These pairs have to stay above poly_docs, since objects in one source file are
// initialized from top to bottom and the table copies them while it is being built.
const std::pair<std::string, std::string> kNotConstant{"ValueError", "The polynomial is not a constant."};
// Shared by the six entries that need a polynomial made of a single variable: id, type, name,
// lower_bound, upper_bound and as_variable. The entry for variables leaves it out, because that
// one lists the variables of a polynomial with no such condition. The name given here is
// RuntimeError, not the ValueError of the other two pairs, so a binding that starts to raise
// another exception needs this text changed with it, and all six help texts then follow.
const std::pair<std::string, std::string> kNotVariable{"RuntimeError", "The polynomial is not a single variable."};
// Shared by pow and ipow, whose bindings both go through CheckedExponent. That function throws
// std::invalid_argument, which nanobind hands to Python as ValueError, hence the name here. The
// limit is strict: an exponent of -1 is refused and 0 is accepted, in line with the words "0 or
// larger" in both summaries.
const std::pair<std::string, std::string> kNegativeExponent{"ValueError", "The exponent is negative."};

// Appended to the summaries of and_, or_, xor_ and not_, so it opens with the space that parts it
// from the sentence before. Each use wraps the first piece in std::string, because two character
// arrays cannot be joined with +. The restriction comes from the formulas in those entries: with
// both sides 1, OR gives -1 + 1 + 1 = 1 and XOR gives -2 + 1 + 1 = 0, but NOT of a polynomial
// worth 2 would give 1 - 2 = -1, which is no truth value.
const char kLogicalNote[] = " This is meaningful only for polynomials that take values 0 or 1.";

}  // namespace

// Designated initializers must follow the order in which PolyDocs declares its members, so a new
// entry goes to the same place in both. The header's extern declaration gives this const object
// external linkage; without it the table would be private to this file and the binding files could
// not link to it. evaluate1, evaluate2 and evaluate3 belong to the three overloads of evaluate: no
// default, a number, and None. Their params are matched by position, with self first and then the
// arguments in binding order, so evaluate1 has two entries and the others three.
const PolyDocs poly_docs{
    .add = {.summary = "Add a polynomial, a number, an array, or a constraint to the polynomial.",
            .description = "The result is a :class:`~vantrel.Poly` for a polynomial or a number, a "
                           ":class:`~vantrel.PolyArray` for an array, and a :class:`~vantrel.Model` for a "
                           ":class:`~vantrel.Constraint` or a :class:`~vantrel.ConstraintList`."},
    .sub = {.summary = "Subtract a polynomial or a number from the polynomial."},
    .rsub = {.summary = "Subtract the polynomial from a number."},
    .mul = {.summary = "Multiply the polynomial by a polynomial or by a number."},
    .div = {.summary = "Divide the polynomial by a number."},
    .eq = {.summary = "Tell whether the two sides are the same polynomial.",
           .description = "This compares the terms, so it gives a :class:`bool` and not a constraint. Use "
                          ":func:`~vantrel.equal_to` to make a constraint that asks for equality."},
    .ne = {.summary = "Tell whether the two sides are different polynomials.",
           .description = "This is the negation of ``==``. It gives a :class:`bool` and not a constraint."},
    .pos = {.summary = "Give a copy of the polynomial."},
    .neg = {.summary = "Give the polynomial in which every coefficient has the opposite sign."},
    .pow = {.summary = "Raise the polynomial to a power. The exponent must be an integer that is 0 or larger.",
            .raises = {kNegativeExponent}},
    .ipow = {.summary = "Raise the polynomial to a power in place. The exponent must be an integer that is 0 or "
                        "larger.",
             .raises = {kNegativeExponent}},
    .and_ = {.summary = std::string("Logical AND of two polynomials.") + kLogicalNote,
             .description = "``q_0 & q_1`` is equivalent to ``q_0 * q_1``."},
    .or_ = {.summary = std::string("Logical OR of two polynomials.") + kLogicalNote,
            .description = "``q_0 | q_1`` is equivalent to ``-q_0 * q_1 + q_0 + q_1``."},
    .xor_ = {.summary = std::string("Logical XOR of two polynomials.") + kLogicalNote,
             .description = "``q_0 ^ q_1`` is equivalent to ``-2 * q_0 * q_1 + q_0 + q_1``."},
    .not_ = {.summary = std::string("Logical NOT of a polynomial.") + kLogicalNote,
             .description = "``~q_0`` is equivalent to ``1 - q_0``."},
    .len = {.summary = "Return the number of terms in the polynomial."},
    .bool_ = {.summary = "Cast a polynomial to a boolean value. Only valid for constant polynomials that take values "
                         "0 or 1."},
    .int_ = {.summary = "Cast a polynomial to an integer. Only valid for constant polynomials.",
             .raises = {kNotConstant}},
    .float_ = {.summary = "Cast a polynomial to a float value. Only valid for constant polynomials.",
               .raises = {kNotConstant}},
    .index = {.summary = "Cast a polynomial to an integer. Only valid for constant polynomials.",
              .raises = {kNotConstant}},
    .iter = {.summary = "Iterate over the terms in the polynomial.",
             .description = "Each term is represented as a tuple of a tuple of variables and a coefficient.\nFor "
                            "example, the polynomial ``3 * x_0 * x_1 - 2 * x_0 + 5`` is iterated as "
                            "``((Poly(x_0), Poly(x_1)), 3.0)``, ``((Poly(x_0),), -2.0)``, and ``((), 5.0)``."},
    .id = {.summary = "Variable ID. Only valid for polynomials that represent a single variable.",
           .raises = {kNotVariable}},
    .type = {.summary = "Variable type. Only valid for polynomials that represent a single variable.",
             .raises = {kNotVariable}},
    .name = {.summary = "Variable name. Only valid for polynomials that represent a single variable.",
             .raises = {kNotVariable}},
    .lower_bound = {.summary = "Lower bound of the variable. Only valid for polynomials that represent a single "
                               "variable.",
                    .raises = {kNotVariable}},
    .upper_bound = {.summary = "Upper bound of the variable. Only valid for polynomials that represent a single "
                               "variable.",
                    .raises = {kNotVariable}},
    .as_variable = {.summary = "Return the variable representation of the polynomial. Only valid for polynomials "
                               "that represent a single variable.",
                    .raises = {kNotVariable}},
    .variables = {.summary = "List of all variables in the polynomial."},
    .evaluate1 =
        {.summary = "Evaluate the polynomial by substituting variables using the given values.",
         .description =
             "This method is usually used to obtain optimization results in array form.\n\nWhen the keyword "
             "argument ``default`` is absent, a variable that ``values`` does not contain takes the default value "
             "of its type:\n\n- a binary variable takes ``0``;\n- an Ising variable takes ``-1``;\n- an integer or "
             "a real variable takes ``0`` when its bounds contain ``0``, the upper bound when they do not, and the "
             "lower bound when it has no upper bound.",
         .params = {"self", "Values obtained from optimization results, e.g. ``result.best.values``."},
         .raises = {{"ValueError", "``values`` comes from another :class:`~vantrel.VariableGenerator` than the one "
                                   "that made the variables of this polynomial."}}},
    .evaluate2 = {.description = "If the keyword argument ``default`` is specified with a float value, variables "
                                 "that are not specified in ``values`` will be substituted by that value.",
                  .params = {"self",
                             "Values that can be obtained from optimization results, e.g. ``result.best.values``.",
                             "The default value for variables not specified in ``values``."}},
    .evaluate3 = {.description = "If the keyword argument ``default`` is specified with ``None``, variables that "
                                 "are not specified in ``values`` will remain as symbolic variables without "
                                 "substitution.",
                  .params = {"self", "Values obtained from optimization results, e.g. ``result.best.values``.",
                             "Set to ``None`` to keep variables not specified in ``values`` symbolic."}},
    .decode = {.summary = "Equivalent to :meth:`~vantrel.Poly.evaluate`.",
               .description = std::string("This method is deprecated since Vantrel v1.0.0 and will be removed in a "
                                          "future version.\nPlease see the migration guide for details: ") +
                              kMigrationGuideUrl},
    .substitute = {.summary = "Assign numbers or other polynomials to variables in the polynomial.",
                   .params = {"self", "Key-value pairs of variables and replacement values.\nEach value can be a "
                                      "number or another polynomial."}},
    .is_number = {.summary = "Return ``True`` if the polynomial is a constant polynomial."},
    .is_variable = {.summary = "Return ``True`` if the polynomial represents a single variable."},
    .is_linear = {.summary = "Return ``True`` if the polynomial is linear."},
    .is_quadratic = {.summary = "Return ``True`` if the polynomial is quadratic."},
    .degree = {.summary = "Return the degree of the polynomial."},
    .as_dict = {.summary = "Return the dictionary representation of the polynomial.",
                .description = "The polynomial is represented as a dictionary where keys are tuples of variable "
                               "indices and values are coefficients. For example, the polynomial ``3 * x_0 - 2 * "
                               "x_0 * x_1 + 5`` will be represented as ``{(): 5, (0,): 3, (0, 1): -2}``."},
    .asdict = {.summary = "alias of :meth:`~vantrel.Poly.as_dict`"},
};

}  // namespace vantrel::detail
