// PenaltyFormulation and Constraint. A Python Constraint holds its
// constraint in place; where a binding takes a shared constraint it gets one
// that points into the Python object and keeps it alive, and a shared
// constraint handed back is that same object.
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "constraint/constraint_bindings.hpp"
#include "constraint/constraint_docs.hpp"
#include "enumeration/enum_class.hpp"
#include "libzel/constraint/format_constraint.hpp"
#include "libzel/poly/values.hpp"
#include "libzel/process/log.hpp"
#include "lookup/mapping_lookup.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::Conditional;
using libzel::ConditionalOperator;
using libzel::Constraint;
using libzel::ConstraintList;
using libzel::PenaltyFormulation;
using libzel::Poly;
using ConstraintObject = nb::typed<nb::object, Constraint>;

// Gives the constraint inside the Python object, with conversion turned off so that no temporary
// can stand in for it. The in-place operators need this: their change must land in the object they
// return.
Constraint &ValueOf(nb::handle self) { return nb::cast<Constraint &>(self, false); }

// The number constructors: left op right with the caller's penalty.
template <ConditionalOperator Op>
void ConstructWithRight(Constraint *self, const Poly &left, double right, const Poly &penalty,
                        const std::string &label, double threshold) {
    // Constructs in the storage nanobind provides. The penalty is copied, so a later change to the
    // caller's polynomial does not reach the constraint.
    new (self) Constraint(Conditional(left, Op, right), std::make_shared<const Poly>(penalty), label,
                          PenaltyFormulation::Default, threshold);
}

// (left, operator name, right or (lower, right)).
nb::tuple ConditionalTuple(const Constraint &c) {
    // A range gives a pair on the right, the other operators a single number: bounds 1 and 3 come
    // out as `(1.0, 3.0)`, an upper bound of 3 as `3.0`.
    const Conditional &condition = c.conditional();
    // nb::str reads up to a terminating zero, so the operator names must be null-terminated.
    nb::str op(libzel::ConditionalOperatorName(condition.op).data());
    nb::object right = condition.op == ConditionalOperator::BW
                           ? nb::object(nb::make_tuple(condition.lower, condition.right))
                           : nb::object(nb::float_(condition.right));
    // The left side is copied, so a change to the returned polynomial leaves the constraint alone.
    return nb::make_tuple(Poly(condition.left), op, right);
}

// A stored penalty has no warning to give: it is copied without a hold. A
// built one is copied before the build's warnings come out: what their sinks
// run may change the weight, which empties the cache the reference points
// into.
Poly WeightedPenaltyCopy(Constraint &c) {
    if (const std::shared_ptr<const Poly> stored = c.weighted_penalty()) return Poly(*stored);
    return libzel::RunHoldingMessages([&c] { return Poly(c.GetWeightedPenalty()); });
}

// The argument's caster checks only PyMapping_Check, which objects such as lists pass too, so the
// contents are first read here. When they give no lookup, next_overload declines the call; this is
// the last `is_satisfied` form, so Python then sees a TypeError for unsupported arguments.
bool IsSatisfiedUnder(const Constraint &c, ValueMappingArgument mapping) {
    ValueLookup lookup = MappingToValueLookup(mapping.object);
    if (!lookup) throw nb::next_overload();
    return c.IsSatisfied(lookup->table, lookup->allocator);
}

// The three number forms take the same types and differ only in the name of the second argument.
// Overloads are tried in order, so a number passed by position, as in `Constraint(p, 3, penalty)`,
// means equality; `le` and `ge` have to be given by keyword.
void BindConstructors(nb::class_<Constraint> &cls) {
    const ConstraintDocs &d = constraint_docs;
    cls.def(
        "__init__",
        [](Constraint *self, const Poly &left, std::pair<std::optional<double>, std::optional<double>> bounds,
           const Poly &penalty, const std::string &label, double threshold) {
            // If this constructor throws, no object exists yet, so there is nothing to destroy.
            new (self) Constraint(left, bounds, penalty, label, threshold);
        },
        nb::arg("left"), nb::arg("bounds"), nb::arg("penalty"), nb::arg("label") = "", nb::arg("threshold") = 0.0,
        doc(d.init_bounds));
    cls.def("__init__", &ConstructWithRight<ConditionalOperator::EQ>, nb::arg("left"), nb::arg("eq"),
            nb::arg("penalty"), nb::arg("label") = "", nb::arg("threshold") = 0.0, doc(d.init_eq));
    cls.def("__init__", &ConstructWithRight<ConditionalOperator::LE>, nb::arg("left"), nb::arg("le"),
            nb::arg("penalty"), nb::arg("label") = "", nb::arg("threshold") = 0.0, doc(d.init_le));
    cls.def("__init__", &ConstructWithRight<ConditionalOperator::GE>, nb::arg("left"), nb::arg("ge"),
            nb::arg("penalty"), nb::arg("label") = "", nb::arg("threshold") = 0.0, doc(d.init_ge));
}

// With is_operator, an operand of an unsuitable type gives NotImplemented instead of an error.
// Python then tries the other operand, and `c == "x"` ends as False, which is why the comparison
// signatures accept any object.
void BindOperators(nb::class_<Constraint> &cls) {
    const ConstraintDocs &d = constraint_docs;
    cls.def("__eq__", [](const Constraint &a, const Constraint &b) { return a.Equals(b); }, nb::is_operator(),
            nb::sig("def __eq__(self, arg: object, /) -> bool"), doc(d.eq));
    cls.def("__ne__", [](const Constraint &a, const Constraint &b) { return !a.Equals(b); }, nb::is_operator(),
            nb::sig("def __ne__(self, arg: object, /) -> bool"), doc(d.ne));

    // One lambda serves `c * 2` and `2 * c`, and both give a new constraint.
    auto multiply = [](const Constraint &c, double x) { return c * x; };
    cls.def("__mul__", multiply, nb::is_operator(), doc(d.mul));
    cls.def("__rmul__", multiply, nb::is_operator(), doc(d.mul));
    // Python binds the name on the left of `c *= 2` to whatever this returns. Returning the same
    // object keeps its identity, so others that hold this constraint see the new weight too.
    cls.def(
        "__imul__",
        [](ConstraintObject self, double x) {
            ValueOf(self) *= x;
            return self;
        },
        nb::is_operator(), doc(d.imul));
    cls.def("__truediv__", [](const Constraint &c, double x) { return c / x; }, nb::is_operator(), doc(d.truediv));
    cls.def(
        "__itruediv__",
        [](ConstraintObject self, double x) {
            ValueOf(self) /= x;
            return self;
        },
        nb::is_operator(), doc(d.itruediv));

    // The operands come as shared pointers, so the list shares both constraints with Python
    // instead of copying them. A later change to the weight of `a` also shows in the list.
    cls.def(
        "__add__",
        [](std::shared_ptr<Constraint> a, std::shared_ptr<Constraint> b) {
            return ConstraintList{std::move(a), std::move(b)};
        },
        nb::is_operator(), doc(d.add));
    // Lets the built-in sum work: `sum([c1, c2])` starts with `0 + c1`, which lands here and gives
    // back c1, and then `c1 + c2` makes a ConstraintList through `__add__`.
    cls.def(
        "__radd__",
        [](ConstraintObject self, const nb::int_ &n) {
            // Checked before the warning, so `1 + c` raises a ValueError and gives no advice about
            // sum.
            CheckSumStart(n);
            libzel::WarnFuture(
                "If you see this message when calling the built-in sum() function, it is recommended to use "
                "vantrel.sum() instead of the built-in function for efficiency");
            return self;
        },
        nb::is_operator());
}

}  // namespace

void BindPenaltyFormulation(nb::module_ &m) { BindEnum(m, penalty_formulation_docs); }

void BindConstraint(nb::module_ &m) {
    const ConstraintDocs &d = constraint_docs;
    nb::class_<Constraint> cls(m, "Constraint",
                               "Constraint class representing equality or inequality conditions on polynomial "
                               "expressions.");
    // NumPy leaves an operation between an array and a Constraint to its reflected method.
    cls.attr("__array_priority__") = nb::int_(10);

    BindConstructors(cls);
    cls.def_prop_rw(
        "weight", [](const Constraint &c) { return c.weight(); },
        [](Constraint &c, double w) { c.SetWeight(w); }, doc(d.weight));
    cls.def_prop_rw(
        "label", [](const Constraint &c) { return c.label(); },
        [](Constraint &c, const std::string &label) { c.SetLabel(label); }, doc(d.label));
    BindOperators(cls);

    // The format letter picks the notation: none for str, `r` for repr and `l` for LaTeX. Jupyter
    // calls `_repr_latex_` and expects the math delimiters around the text.
    cls.def("__str__", [](const Constraint &c) { return libzel::Format("{}", c); });
    cls.def("__repr__", [](const Constraint &c) { return libzel::Format("{:r}", c); });
    cls.def("_repr_latex_", [](const Constraint &c) { return libzel::Format("$\\displaystyle {:l}$", c); });

    cls.def_prop_ro("penalty", &WeightedPenaltyCopy, doc(d.penalty));
    // The bound function returns a bare tuple, so the signature spells out the element types; the
    // last one is a pair only for `BW`.
    cls.def_prop_ro("conditional", &ConditionalTuple,
                    nb::sig("def conditional(self) -> tuple[vantrel.Poly, typing.Literal['EQ', 'GE', 'GT', 'LE', "
                            "'LT', 'BW'], float | tuple[float, float]]"),
                    doc(d.conditional));
    // Registered before the mapping form, so a Values object is taken here without being read as a
    // mapping.
    cls.def(
        "is_satisfied", [](const Constraint &c, const libzel::Values &values) { return c.IsSatisfied(values); },
        nb::arg("values"), doc(d.is_satisfied_values));
    cls.def("is_satisfied", &IsSatisfiedUnder, nb::arg("mapping"), doc(d.is_satisfied_mapping));
}

}  // namespace vantrel::detail
