// Help texts of the constraint bindings. Only summary, description, params,
// returns and raises are used; a method's first params entry is self and is
// never shown. Later overloads of a name carry parameter texts only, so the
// summary is shown once.
#include "constraint/constraint_docs.hpp"

#include <string>

namespace vantrel::detail {
namespace {

// These texts are shared by several entries of the tables below, so the overloads of one name
// describe the same argument in the same words. A change here shows in each entry that uses the
// constant; wording that suits just one entry belongs in that entry, as with `Upper bound value.`
// in init_le.
const char kLabel[] = "Constraint label.";
const char kLeft[] = "Left-hand side polynomial.";
const char kPenalty[] = "Penalty polynomial.";
const char kThreshold[] = "Satisfaction threshold.";
// Takes the place of kLeft in the entries ending in `_array`, whose first argument is an array
// instead of one polynomial.
const char kArray[] = "Array of polynomials to reduce.";
const char kRight[] = "Right-hand side value.";
const char kFormulation[] = "Penalty formulation method.";
// Stands last in the params of each entry that uses it. Params carry no argument names, so this
// place has to agree with the position of `axis` in the binding.
const char kAxis[] = "Axis or axes to reduce.";
// Used by the clamp entries, where the ValueError text covers the case of two missing bounds. The
// constructor has a longer text of its own that states this rule in the parameter itself.
const char kBounds[] = "Bounds as ``(lower, upper)``.";
const char kConstraintObject[] = "Constraint object.";
// For example, an array of shape (3, 4) reduced along axis 1 leaves three slices and so gives
// three constraints, while reducing along both axes gives a single one.
const char kPerSlice[] = "Single constraint when all axes are reduced; otherwise one constraint per remaining slice.";
const char kSatisfied[] = "``True`` if the condition is satisfied.";
const char kFindValue[] = "Constraint to find.";
const char kFirstMatch[] = "Index of the first match.";
// This pair holds strings that are built at load time, and constraint_list_docs reads it while it
// is being initialized. Objects in one source file are initialized in the order of their
// definitions, so this one has to stay above that table.
const std::pair<std::string, std::string> kOutsideList{"IndexError", "The index is outside the list."};

// The literals join into one string with nothing between them, so each piece but the last ends
// with its own space. The clause has no line break in front because PolyOrSum adds it.
const char kAxisClause[] =
    "For an array with ``axis`` specified, reduce along the given axis or axes. Return a "
    ":class:`~vantrel.Constraint` if all axes are reduced, or a :class:`~vantrel.ConstraintList` with one "
    "constraint per remaining slice otherwise.";

// The description of a comparison function for one polynomial, for the sum
// of a whole array, then per slice along an axis.
std::string PolyOrSum(const std::string &condition, const std::string &sum_must) {
    // `condition` is shown as code between backticks, and `sum_must` continues a sentence after
    // "to", so it has to be a verb phrase without a full stop. With `poly == 1` and `be equal to
    // 1`, the first line ends in "constrain ``poly == 1``." and the second reads "constrain the
    // sum of all elements of ``array`` to be equal to 1, returning a single" constraint. The third
    // line is the same for every function. The chain works because its first `+` already has a
    // std::string on one side; two literals cannot be added.
    return "For a single polynomial ``poly``, constrain ``" + condition +
           "``.\nFor an array with ``axis=None`` (default), constrain the sum of all elements of ``array`` to " +
           sum_must + ", returning a single :class:`~vantrel.Constraint`.\n" + kAxisClause;
}

}  // namespace

// Designated initializers have to follow the order of the members in ConstraintDocs, and a field
// left out keeps its default. Params are matched by position, so in init_le the third entry
// describes `le`, and an argument added to a binding needs its text at the same place here. Of the
// constructors only init_bounds has a summary, since BindConstructors registers it first; if
// another came first, the summary would no longer open the help. The `mul` entry serves both
// `__mul__` and `__rmul__`. Each raises entry gives the Python exception name first, then the
// condition.
const ConstraintDocs constraint_docs{
    .init_bounds = {.summary = "Construct a constraint from bounds and a penalty polynomial.",
                    .params = {"self", kLeft, "Bounds as ``(lower, upper)``. At least one must be specified.",
                               kPenalty, kLabel, kThreshold}},
    .init_eq = {.params = {"self", kLeft, "Right-hand side value for equality.", kPenalty, kLabel, kThreshold}},
    .init_le = {.params = {"self", kLeft, "Upper bound value.", kPenalty, kLabel, kThreshold}},
    .init_ge = {.params = {"self", kLeft, "Lower bound value.", kPenalty, kLabel, kThreshold}},
    .weight = {.summary = "Constraint weight.",
               .description = "Larger values enforce this constraint more strongly when penalty methods are used. "
                              "The setter refuses a negative value.",
               .raises = {{"ValueError", "The setter received a negative weight."}}},
    .label = {.summary = "Constraint label used for identification."},
    .penalty = {.summary = "Penalty polynomial associated with this constraint.",
                .description = "The penalty function is zero when the constraint holds and positive otherwise. An "
                               "inequality over a left-hand side whose range is unknown has no exact penalty "
                               "function, so it needs a relaxation formulation.",
                .returns = "Penalty expression used for this constraint.",
                .returns_detail = "The polynomial that the conversion adds to the objective function.",
                .raises = {{"RuntimeError", "The constraint is an inequality, the range of its left-hand side is "
                                            "unknown, and the penalty formulation is not a relaxation."}}},
    .conditional = {.summary = "Constraint condition as ``(left, op, right)`` tuple.",
                    .returns = "Left polynomial, operator literal, and right-hand side value(s)."},
    .is_satisfied_values = {.summary = "Check whether the constraint is satisfied.",
                            .params = {"self", "Values for variables, typically ``result.best.values``."},
                            .returns = kSatisfied},
    .is_satisfied_mapping = {.params = {"self", "Mapping from variable to numeric value."}, .returns = kSatisfied},
    .add = {.summary = "Combine two constraints into a :class:`~vantrel.ConstraintList`.",
            .returns = "A new :class:`~vantrel.ConstraintList` containing both constraints."},
    .eq = {.summary = "Tell whether the two constraints have the same condition, the same weight, and the same "
                      "label."},
    .ne = {.summary = "Tell whether the two constraints differ. This is the negation of ``==``."},
    .mul = {.summary = "Give a new constraint whose weight is the weight of this one times the coefficient."},
    .imul = {.summary = "Multiply the weight of the constraint by the coefficient."},
    .truediv = {.summary = "Give a new constraint whose weight is the weight of this one divided by the "
                           "coefficient."},
    .itruediv = {.summary = "Divide the weight of the constraint by the coefficient."},
};

// The names index_value and index_start belong to two forms of one Python method, so just the
// first has a summary and the second adds the texts for the start and end index. Entries without
// params, such as append and insert, show a summary alone. Keep the wording of the paired
// operators apart: `mul` and `truediv` promise a new list, while `imul` and `itruediv` speak of
// the constraints in the list itself. The same holds for `copy`, which is shallow, and `deepcopy`,
// which also copies each constraint.
const ConstraintListDocs constraint_list_docs{
    .len = {.summary = "Number of constraints in the list."},
    .add = {.summary = "Give a new constraint list that holds the constraints of both sides."},
    .iadd = {.summary = "Add the constraints of the right side to the constraint list."},
    .eq = {.summary = "Tell whether the two lists hold the same constraints in the same order."},
    .ne = {.summary = "Tell whether the two lists differ. This is the negation of ``==``."},
    .mul = {.summary = "Give a new list in which the weight of every constraint is multiplied by the coefficient."},
    .imul = {.summary = "Multiply the weight of every constraint in the list by the coefficient."},
    .truediv = {.summary = "Give a new list in which the weight of every constraint is divided by the coefficient."},
    .itruediv = {.summary = "Divide the weight of every constraint in the list by the coefficient."},
    .deepcopy = {.summary = "Give a copy of the list that holds a copy of every constraint.",
                 .params = {"self", "Dictionary that :func:`copy.deepcopy` uses."}},
    .getitem = {.summary = "Give the constraint at the index. A negative index counts from the end.",
                .params = {"self", "Index of the constraint."},
                .raises = {kOutsideList}},
    .setitem = {.summary = "Replace the constraint at the index. A negative index counts from the end.",
                .params = {"self", "Index of the constraint.", "Constraint that takes its place."},
                .raises = {kOutsideList}},
    .append = {.summary = "Append a constraint to the end of the list."},
    .extend = {.summary = "Extend the list with constraints from a sequence."},
    .insert = {.summary = "Insert a constraint at a given position."},
    .remove = {.summary = "Remove the first matching constraint from the list."},
    .pop = {.summary = "Remove and return a constraint.",
            .params = {"self", "Index to pop. If omitted, pop the last item."},
            .returns = "Popped constraint."},
    .copy = {.summary = "Return a shallow copy of the constraint list."},
    .clear = {.summary = "Remove all constraints from the list."},
    .count = {.summary = "Return the number of occurrences of a constraint in the list.",
              .params = {"self", "Constraint to count."},
              .returns = "Number of occurrences."},
    .index_value = {.summary = "Return the index of the first occurrence of a constraint.",
                    .params = {"self", kFindValue},
                    .returns = kFirstMatch},
    .index_start = {.params = {"self", kFindValue, "Start index.", "End index."}, .returns = kFirstMatch},
    .reverse = {.summary = "Reverse the constraint list in place."},
};

// These are free functions, so params start with the first real argument and have no `self` entry.
// The description of each polynomial form already covers the whole-array and per-axis cases, which
// is why the `_array` entries hold only params and returns. The equality functions list no
// formulation, unlike the inequality ones. PolyOrSum runs while this table is initialized, so
// static initializers in other source files must not read it. For domain_wall, four variables with
// the default direction allow values such as 0, 0, 1, 1, and an array of shape (2, 3, 4) gives six
// constraints.
const ConstraintFunctionDocs constraint_function_docs{
    .equal_to = {.summary = "Create an equality constraint.",
                 .description = PolyOrSum("poly == right", "be equal to right"),
                 .params = {kLeft, kRight, kLabel},
                 .returns = kConstraintObject},
    .equal_to_array = {.params = {kArray, kRight, kLabel, kAxis}, .returns = kPerSlice},
    .one_hot = {.summary = "Create a one-hot constraint.",
                .description = "Equivalent to :func:`~vantrel.equal_to` with right-hand side ``1``.\n" +
                               PolyOrSum("poly == 1", "be equal to 1"),
                .params = {kLeft, kLabel},
                .returns = kConstraintObject},
    .one_hot_array = {.params = {kArray, kLabel, kAxis}, .returns = kPerSlice},
    .less_equal = {.summary = "Create a less-than-or-equal constraint.",
                   .description = PolyOrSum("poly <= right", "be less than or equal to right"),
                   .params = {kLeft, kRight, kLabel, kFormulation},
                   .returns = kConstraintObject},
    .less_equal_array = {.params = {kArray, kRight, kLabel, kFormulation, kAxis}, .returns = kPerSlice},
    .greater_equal = {.summary = "Create a greater-than-or-equal constraint.",
                      .description = PolyOrSum("poly >= right", "be greater than or equal to right"),
                      .params = {kLeft, kRight, kLabel, kFormulation},
                      .returns = kConstraintObject},
    .greater_equal_array = {.params = {kArray, kRight, kLabel, kFormulation, kAxis}, .returns = kPerSlice},
    .clamp = {.summary = "Create a range constraint.",
              .description = "Constrain the expression to lie within bounds. ``(None, upper)`` is equivalent to "
                             ":func:`~vantrel.less_equal`, ``(lower, None)`` to :func:`~vantrel.greater_equal`.\n" +
                             PolyOrSum("lower <= poly <= upper", "lie within bounds"),
              .params = {kLeft, kBounds, kLabel, kFormulation},
              .returns = kConstraintObject,
              .raises = {{"ValueError", "Both bounds are ``None``."}}},
    .clamp_array = {.params = {kArray, kBounds, kLabel, kFormulation, kAxis}, .returns = kPerSlice},
    .domain_wall = {.summary = "Create domain wall constraints for a variable array.",
                    .description = "For 1D arrays, return a single constraint. For higher-dimensional arrays, apply "
                                   "the same construction to each slice of the last axis and return a constraint "
                                   "list.",
                    .params = {"Array of binary or Ising variables.", "Base label for generated constraints.",
                               "If ``True`` (default), the wall transitions from ``0`` to ``1``; if ``False``, from "
                               "``1`` to ``0``."},
                    .returns = "Single constraint for 1D input; otherwise one constraint per slice on the last axis.",
                    .raises = {{"ValueError", "The last axis of the array is shorter than two elements, or the array "
                                              "holds a variable that is neither binary nor Ising."}}},
};

// The member texts carry no names and are matched by position, so they have to follow the order of
// the enumeration; a missing comma would join two texts and shift the rest. The shortcut for `b -
// a == 1` shows why integer values matter: with a = 2 and b = 3, f = 2 and f = 3 give 0 and f = 4
// gives 1, but f = 2.5 gives -0.125, a reward instead of a penalty. The quadratic relaxation is
// inexact even inside the range: before normalizing, a = 0 and b = 4 give 4 at f = 0 but 0 at f =
// 2.
const EnumDocs<libzel::PenaltyFormulation> penalty_formulation_docs{
    .type =
        "Penalty function formulation strategy used for constraint conversion. The Vantrel SDK first rewrites an "
        "inequality constraint as ``a <= f <= b``, and this enum selects the algorithm that turns that form into a "
        "penalty function. See :doc:`the penalty method page </penalty>` for the derivation of each formulation.",
    .members = {
        "Use :attr:`~vantrel.PenaltyFormulation.IntegerVariable` when every variable and every coefficient of the "
        "constraint is an integer, and :attr:`~vantrel.PenaltyFormulation.RealVariable` otherwise.",
        "Issue an integer auxiliary variable ``n`` that takes a value between ``a`` and ``b``, and use the penalty "
        "function of the equality ``f - n == 0``. When ``b - a == 1``, use ``(f - a) * (f - b) / 2`` and issue no "
        "variable. This is exact only when the constraint takes integer values.",
        "Issue a real auxiliary variable ``x`` that takes a value between ``a`` and ``b``, and use the penalty "
        "function of the equality ``f - x == 0``.",
        "Use :attr:`~vantrel.PenaltyFormulation.LinearRelaxation` when the left-hand side is quadratic or higher and "
        "one of its bounds agrees with the range of the constraint, and "
        ":attr:`~vantrel.PenaltyFormulation.QuadraticRelaxation` otherwise. A relaxation is not an exact penalty "
        "function, so run the solver more than one time with different weights and keep the best feasible solution.",
        "Use Lagrangian relaxation. Give a normalized ``f - a`` when the lower bound of ``f`` agrees with ``a``, and a "
        "normalized ``b - f`` when its upper bound agrees with ``b``. Fall back to "
        ":attr:`~vantrel.PenaltyFormulation.QuadraticRelaxation` when neither agrees. A relaxation is not an exact "
        "penalty function.",
        "Use Lagrangian relaxation and give a normalized ``(f - (a + b) / 2) ** 2``. A relaxation is not an exact "
        "penalty function."},
};

}  // namespace vantrel::detail
