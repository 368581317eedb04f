// equal_to, one_hot, less_equal, greater_equal, clamp and domain_wall. Each
// factory has three overloads, tried in this order: one polynomial, the sum
// of a whole array (axis None), and sums along axes (one constraint, or a
// list with one constraint per remaining element).
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/variant.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "array/shape_argument.hpp"
#include "constraint/constraint_bindings.hpp"
#include "constraint/constraint_docs.hpp"
#include "libzel/array/shape_ops.hpp"
#include "libzel/constraint/factories.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::Constraint;
using libzel::ConstraintList;
using libzel::PenaltyFormulation;
using libzel::Poly;
using libzel::PolyArray;

using WholeArray = ArrayArgument<false>;
using ArrayAxes = ArrayArgument<true>;
using AxisArgument = std::variant<int, nb::typed<nb::tuple, int, nb::ellipsis>>;
using Bounds = std::pair<std::optional<double>, std::optional<double>>;
using PerAxisResult = std::variant<Constraint, ConstraintList>;

// The whole-array forms are written out so that `axis` reads "None = None"
// (an accepts-None argument would otherwise render as "None | None").
std::string WholeArraySignature(const char *name, const char *extra) {
    // The parameters must stand in the order in which BindFactory() declares them, because
    // nb::sig() shows this text in place of a generated signature. The name "less_equal" with the
    // extra "right: float" gives "def less_equal(array: vantrel.PolyArray[_Dim], right: float,
    // label: str = '', *, ...".
    return libzel::Format(
        "def {}(array: vantrel.PolyArray[_Dim], {}, label: str = '', *, penalty_formulation: {} | "
        "vantrel.PenaltyFormulation = PenaltyFormulation.Default, axis: None = None) -> vantrel.Constraint",
        name, extra, kEnumLiteral<PenaltyFormulation>.text);
}

// The sum along the axes: one polynomial when no axis remains.
std::variant<Poly, PolyArray> SumAlongAxes(const PolyArray &array, const AxisArgument &axis) {
    PolyArray sums;
    if (const int *single = std::get_if<int>(&axis)) {
        sums = libzel::SumPolyArray(array, *single);
    } else {
        const nb::tuple &items = std::get<1>(axis);
        // nb::typed only shapes the displayed signature, so the tuple's items are still unchecked
        // at this point. An empty result means that they do not form a list of ints, and the
        // caller gets a TypeError that quotes the tuple.
        std::optional<std::vector<int>> axes = ConvertIntTuple(items);
        if (!axes)
            throw nb::type_error(
                libzel::Format("argument {} cannot be interpreted as axes", nb::str(items).c_str()).c_str());
        sums = libzel::SumPolyArray(array, *axes);
    }
    // Summing over every axis leaves an array without dimensions that holds one polynomial. It can
    // be moved out because `sums` is local and ends here. For shape (2, 3), axis 1 leaves two sums
    // and goes on to the next line, while axes (0, 1) leave no dimension and return a Poly.
    if (sums.dimension() == 0) return Poly(std::move(*sums.data()));
    return sums;
}

// `make(poly, label, resolved)` on the sum, or on every element of the
// reduced array with numbered labels; `resolve` (the formulation, if the
// factory takes one) runs between the sum and the first constraint, so a bad
// axis is reported before a bad name.
template <typename Resolve, typename Make>
PerAxisResult PerAxis(const PolyArray &array, const AxisArgument &axis, const std::string &label, Resolve resolve,
                      Make make) {
    std::variant<Poly, PolyArray> sums = SumAlongAxes(array, axis);
    // Resolved once and shared by all elements. A factory without a formulation passes a `resolve`
    // that returns 0, and its `make` ignores that value.
    const auto resolved = resolve();
    // Adapts `make` to the (poly, label) call that both branches below use. It captures by
    // reference, so it must not outlive this call.
    auto maker = [&](Poly &&p, const std::string &l) { return make(std::move(p), l, resolved); };
    // A single sum keeps the label exactly as the caller gave it; only the elements of a reduced
    // array get numbered ones.
    if (Poly *sum = std::get_if<Poly>(&sums)) return maker(std::move(*sum), label);
    return libzel::MakeConstraintPerElement(std::get<PolyArray>(sums), label, maker);
}

// The three overloads of one factory. `Extra` is the factory's own argument
// (right or bounds) and `make(poly, label, extra, formulation)` its call.
template <typename Extra, typename Make>
void BindFactory(nb::module_ &m, const char *name, const char *extra_name, const std::string &whole_array_signature,
                 Make make, const docstring &scalar_doc, const docstring &array_doc) {
    // `make` takes its polynomial as an rvalue and may consume it, while `poly` belongs to the
    // Python caller. The explicit copy keeps the caller's polynomial unchanged.
    auto scalar = [make](const Poly &poly, const Extra &extra, const std::string &label,
                         const FormulationArgument &formulation) {
        return make(Poly(poly), label, extra, ResolveOption(formulation));
    };
    auto whole = [make](WholeArray array, const Extra &extra, const std::string &label,
                        const FormulationArgument &formulation, nb::none) {
        // There is no axis to get wrong here, so the formulation is resolved first and a bad name
        // is reported before the array is summed.
        const PenaltyFormulation f = ResolveOption(formulation);
        return make(libzel::SumPolyArray(*array), label, extra, f);
    };
    // The inner lambdas refer to this call's arguments. That holds because PerAxis() runs them
    // before it returns.
    auto per_axis = [make](ArrayAxes array, const Extra &extra, const std::string &label,
                           const FormulationArgument &formulation, const AxisArgument &axis) {
        return PerAxis(
            *array, axis, label, [&] { return ResolveOption(formulation); },
            [&](Poly &&p, const std::string &l, PenaltyFormulation f) { return make(std::move(p), l, extra, f); });
    };
    // Cast once for the three overloads. The cast needs the Python type of PenaltyFormulation, so
    // the enum has to be bound before this runs.
    const nb::object default_formulation = nb::cast(PenaltyFormulation::Default);
    m.def(name, scalar, nb::arg("poly"), nb::arg(extra_name), nb::arg("label") = "", nb::kw_only(),
          nb::arg("penalty_formulation") = default_formulation, doc(scalar_doc));
    // `axis` both accepts None and defaults to it, so a call with an array and no axis ends here.
    // A call with axis=0 fails to match nb::none and falls through to the next overload.
    m.def(name, whole, nb::arg("array"), nb::arg(extra_name), nb::arg("label") = "", nb::kw_only(),
          nb::arg("penalty_formulation") = default_formulation, nb::arg("axis").none() = nb::none(),
          nb::sig(whole_array_signature.c_str()), doc(array_doc));
    // `axis` has no default here, which keeps this overload from matching a call that leaves it
    // out.
    m.def(name, per_axis, nb::arg("array"), nb::arg(extra_name), nb::arg("label") = "", nb::kw_only(),
          nb::arg("penalty_formulation") = default_formulation, nb::arg("axis"), doc(array_doc));
}

// Spelled out instead of going through BindFactory(), because an equality takes no
// penalty_formulation and its signatures must not show one.
void BindEqualTo(nb::module_ &m) {
    const ConstraintFunctionDocs &d = constraint_function_docs;
    m.def(
        "equal_to",
        [](const Poly &poly, double right, const std::string &label) { return libzel::EqualTo(poly, right, label); },
        nb::arg("poly"), nb::arg("right"), nb::arg("label") = "", doc(d.equal_to));
    m.def(
        "equal_to",
        [](WholeArray array, double right, const std::string &label, nb::none) {
            return libzel::EqualTo(libzel::SumPolyArray(*array), right, label);
        },
        nb::arg("array"), nb::arg("right"), nb::arg("label") = "", nb::kw_only(), nb::arg("axis").none() = nb::none(),
        nb::sig("def equal_to(array: vantrel.PolyArray[_Dim], right: float, label: str = '', *, axis: None = None) "
                "-> vantrel.Constraint"),
        doc(d.equal_to_array));
    // The 0 from `resolve` fills the slot of the formulation in PerAxis() and arrives as the
    // unnamed int. `right` is the same for each constraint: shape (2, 3) with axis=1 and right=2
    // gives two constraints, each on a sum of three elements.
    m.def(
        "equal_to",
        [](ArrayAxes array, double right, const std::string &label, const AxisArgument &axis) {
            return PerAxis(
                *array, axis, label, [] { return 0; },
                [right](Poly &&p, const std::string &l, int) { return libzel::EqualTo(std::move(p), right, l); });
        },
        nb::arg("array"), nb::arg("right"), nb::arg("label") = "", nb::kw_only(), nb::arg("axis"),
        doc(d.equal_to_array));
}

// The same three overloads as equal_to with the right side fixed to 1.0. With binary variables,
// one_hot(x0 + x1 + x2) holds exactly when one of the three is 1.
void BindOneHot(nb::module_ &m) {
    const ConstraintFunctionDocs &d = constraint_function_docs;
    m.def(
        "one_hot", [](const Poly &poly, const std::string &label) { return libzel::EqualTo(poly, 1.0, label); },
        nb::arg("poly"), nb::arg("label") = "", doc(d.one_hot));
    m.def(
        "one_hot",
        [](WholeArray array, const std::string &label, nb::none) {
            return libzel::EqualTo(libzel::SumPolyArray(*array), 1.0, label);
        },
        nb::arg("array"), nb::arg("label") = "", nb::kw_only(), nb::arg("axis").none() = nb::none(),
        nb::sig("def one_hot(array: vantrel.PolyArray[_Dim], label: str = '', *, axis: None = None) -> "
                "vantrel.Constraint"),
        doc(d.one_hot_array));
    m.def(
        "one_hot",
        [](ArrayAxes array, const std::string &label, const AxisArgument &axis) {
            return PerAxis(
                *array, axis, label, [] { return 0; },
                [](Poly &&p, const std::string &l, int) { return libzel::EqualTo(std::move(p), 1.0, l); });
        },
        nb::arg("array"), nb::arg("label") = "", nb::kw_only(), nb::arg("axis"), doc(d.one_hot_array));
}

// Arrays of up to one dimension go to DomainWall() as a single wall, higher ones to DomainWalls().
// The variant lets one binding return whichever type the chosen call yields.
PerAxisResult DomainWallOf(const PolyArray &array, const std::string &label, bool ascending) {
    if (array.dimension() <= 1) return libzel::DomainWall(array, label, ascending);
    return libzel::DomainWalls(array, label, ascending);
}

}  // namespace

void BindConstraintFunctions(nb::module_ &m) {
    const ConstraintFunctionDocs &d = constraint_function_docs;
    BindEqualTo(m);
    BindOneHot(m);
    // BindFactory() passes the label before the factory's own argument, whereas libzel takes the
    // bound first. These lambdas swap the two, so the order matters when a factory is added.
    BindFactory<double>(
        m, "less_equal", "right", WholeArraySignature("less_equal", "right: float"),
        [](Poly &&p, const std::string &l, double right, PenaltyFormulation f) {
            return libzel::LessEqual(std::move(p), right, l, f);
        },
        d.less_equal, d.less_equal_array);
    BindFactory<double>(
        m, "greater_equal", "right", WholeArraySignature("greater_equal", "right: float"),
        [](Poly &&p, const std::string &l, double right, PenaltyFormulation f) {
            return libzel::GreaterEqual(std::move(p), right, l, f);
        },
        d.greater_equal, d.greater_equal_array);
    // Each end of the pair may be None on its own and is passed on as an empty optional. The
    // bounds (1, None) arrive as 1.0 and no upper value.
    BindFactory<Bounds>(
        m, "clamp", "bounds",
        WholeArraySignature("clamp", "bounds: tuple[float | None, float | None]"),
        [](Poly &&p, const std::string &l, const Bounds &bounds, PenaltyFormulation f) {
            return libzel::Clamp(std::move(p), bounds.first, bounds.second, l, f);
        },
        d.clamp, d.clamp_array);
    m.def(
        "domain_wall",
        [](const PolyArray &array, const std::string &label, bool ascending) {
            return DomainWallOf(array, label, ascending);
        },
        nb::arg("array"), nb::arg("label") = "", nb::kw_only(), nb::arg("ascending") = true,
        nb::sig("def domain_wall(array: vantrel.PolyArray[_Dim], label: str = '', *, ascending: bool = True) -> "
                "vantrel.ConstraintList"),
        doc(d.domain_wall));
}

}  // namespace vantrel::detail
