// Help texts of VariableType, Variable and VariableGenerator.
#include "variable/variable_docs.hpp"

namespace vantrel::detail {
namespace {

// The parameters array, matrix and their varargs forms share.
const char kTypes[] = "The type of the variables.";
// Goes with the forms that take the shape as one argument. The varargs forms have a text of their
// own, since there each axis is an integer of its own.
const char kShape[] = "The NumPy-like shape of the variable array, given as an integer or as a tuple of integers.";
// Only the full forms of array and matrix use this text, because their varargs forms take no
// bounds. The scalar entry words the same rule for a single variable, so a change to the rule has
// to be made in both places.
const char kBounds[] =
    "The lower and upper bounds of every variable; ``None`` leaves that side unbounded. A Binary or Ising variable "
    "carries no bound, and a bound that narrows its value set raises ValueError.";
// The name is a stem for the whole array. Leaving it empty is allowed: GenerateArray and
// GenerateMatrix then take a default prefix for the type from the allocator.
const char kArrayName[] = "The name of the variable array; its elements are named after it with their indices.";

}  // namespace

// Read by register_variable_type, one entry for each documented property or method of Variable.
// The extern declaration in the header gives this const object external linkage; without that
// include it would be local to this unit and the bindings would not link. Designated initialisers
// have to keep the field order of VariableDocs, and a part left out, such as the description of
// name, takes its default value.
const VariableDocs variable_docs{
    .id = {
        .summary = "Variable ID number.",
        .description = "An integer assigned starting from ``0`` in order of issuance.",
    },
    .type = {.summary = "Variable type.", .description = "Corresponding value in :class:`~vantrel.VariableType`."},
    .name = {.summary = "Variable name."},
    .lower_bound = {
        .summary = "Lower bound of the variable.",
        .description = "Meant for Integer and Real variables. ``None`` and ``-inf`` both mean that the variable has no "
                       "lower bound; ``inf`` raises ValueError.\nA Binary or Ising variable holds no bound: it accepts "
                       "a value that keeps its whole value set possible and refuses any other. To fix the value of a "
                       "variable, add a constraint.",
    },
    .upper_bound = {
        .summary = "Upper bound of the variable.",
        .description = "Meant for Integer and Real variables. ``None`` and ``inf`` both mean that the variable has no "
                       "upper bound; ``-inf`` raises ValueError.\nA Binary or Ising variable holds no bound: it "
                       "accepts a value that keeps its whole value set possible and refuses any other. To fix the "
                       "value of a variable, add a constraint.",
    },
    .str = {.summary = "Return a human-readable string representation of the variable."},
    .repr = {.summary = "Return a developer-friendly string representation of the variable."},
    .pretty = {.summary = "Pretty-printer hook for IPython."},
};

// Read by register_variable_generator. The params texts carry no names and go by position, in the
// order of the Python signature with self in first place: scalar has four entries (self, type,
// bounds, name), while array and matrix have five because shape comes after type. A parameter
// added to a binding therefore needs its text at the same position here. The varargs entries hold
// parameter texts alone, three each, as those overloads stop after the shape.
const VariableGeneratorDocs variable_generator_docs{
    .variables = {.summary = "List of all variables created."},
    .str = {.summary = "Return a human-readable string representation of the generator."},
    .repr = {.summary = "Return a developer-friendly string representation of the generator."},
    .scalar = {
        .summary = "Generate a scalar variable.",
        .description = "The variable will have the specified type and bounds (if any).",
        .params = {
            "",
            "The type of the variable.",
            "The lower and upper bounds of the variable; ``None`` leaves that side unbounded. A Binary or Ising "
            "variable carries no bound, and a bound that narrows its value set raises ValueError.",
            "The name of the variable.",
        },
        .returns = "Generated variable.",
        .returns_detail = "A polynomial of one new variable.",
    },
    .array = {
        .summary = "Generate an array of variables.",
        .description = "Variables are generated in an n-dimensional array. Each variable has the same type and bounds "
                       "(if any).",
        .params = {
            "",
            kTypes,
            kShape,
            kBounds,
            kArrayName,
        },
        .returns = "Generated variable array.",
        .returns_detail = "An array of the given shape. Every element is a polynomial of one new variable.",
    },
    .array_varargs = {
        .params = {
            "",
            kTypes,
            "The NumPy-like shape of the variable array, given as one integer for each axis.",
        },
    },
    .matrix = {
        .summary = "Generate a quadratic polynomial in coefficient-matrix form.",
        .description = "The polynomial is :math:`x^\\top Q x + p^\\top x + c` over a new array ``x`` of variables of "
                       "the given shape, each of the same type and bounds (if any). For ``x`` with ``n`` dimensions, "
                       "the quadratic coefficient array ``Q`` has ``2n`` dimensions and the linear coefficient array "
                       "``p`` has ``n``; set the coefficients through the properties of the result.",
        .params = {
            "",
            kTypes,
            kShape,
            kBounds,
            kArrayName,
        },
        .returns = "Coefficient matrix.",
        .returns_detail = "A matrix whose coefficients are all zero. Its :attr:`~vantrel.Matrix.variable_array` "
                          "holds the new variables that the matrix uses.",
    },
    .matrix_varargs = {
        .params = {
            "",
            kTypes,
            "The NumPy-like shape of the variable array, given as one integer for each axis. This overload is "
            "provided for backward compatibility.",
        },
    },
};

// The member texts carry no names, so position alone ties each one to its member. They keep the
// order in which the type text lists them: Binary, Ising, Integer, Real. A new or moved member
// needs both places changed.
const EnumDocs<libzel::VariableType> variable_type_docs{
    .type = "Enum of decision variable types: Binary, Ising, Integer, and Real.",
    .members = {"A variable taking the value 0 or 1.", "A variable taking the value -1 or 1.",
                "A variable taking an integer value.", "A variable taking a real value."},
};

}  // namespace vantrel::detail
