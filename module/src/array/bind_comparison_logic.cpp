// PolyArray's comparisons, unary operators, logical operators, powers and
// number casts, in the order they are listed on the class.
#include <cstdint>
#include <typeinfo>

#include "array/bind_family.hpp"
#include "array/polyarray_docs.hpp"
#include "libzel/poly/poly_logic.hpp"
#include "libzel/poly/poly_power.hpp"
#include "libzel/poly/tolerance.hpp"
#include "poly/poly_bindings.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::Poly;

// A single row per operator: ComparisonOperand stands for each accepted right-hand side, so no
// overload order is involved. No reflected row is needed, because Python answers a reflected == or
// != by calling the same method on the other operand.
void BindComparisons(PolyArrayClass &cls) {
    const PolyArrayDocs &d = polyarray_docs;
    BindForward<libzel::Equal, ComparisonOperand>(cls, "__eq__", doc(d.comparison));
    BindForward<libzel::NotEqual, ComparisonOperand>(cls, "__ne__", doc(d.comparison));
}

// The stem becomes three method names, so "xor" binds __xor__, __rxor__ and __ixor__. Scalars must
// read as PolyOrBool and sequences as BoolListOrNdArray, which keeps plain number arrays out of
// these rows.
template <typename Op, typename ArrayOp>
void BindLogic(PolyArrayClass &cls, const char *stem) {
    const PolyArrayDocs &d = polyarray_docs;
    BindFamily<Op, ArrayOp, PolyOrBool, BoolListOrNdArray>(
        cls, {stem, "vantrel.Poly | bool", "list | ndarray[dtype=bool]", d.logic, d.inplace_logic});
}

// The exponent is checked and made unsigned once, before the first element is read, and the lambda
// then carries the result by value.
PolyArray Power(const PolyArray &self, std::int32_t exponent) {
    const std::uint64_t n = CheckedExponent(exponent);
    return libzel::MapElements(self, [n](const Poly &p) { return libzel::Pow(p, n); });
}

// CheckedExponent runs before ReplaceElements, so an exponent it refuses leaves the array
// unchanged. The reference to self is returned so that a **= 2 rebinds the name to the same
// object.
PolyArray &PowerInPlace(PolyArray &self, std::int32_t exponent) {
    const std::uint64_t n = CheckedExponent(exponent);
    libzel::ReplaceElements(self, [n](const Poly &p) { return libzel::Pow(p, n); });
    return self;
}

// The value of the one element of a one-element array of a constant;
// otherwise TypeError where Python wants an index, else ValueError.
enum class Wanted { Index, Number };

// Wanted changes just the exception type; the message is the same. A shape of (1, 1) passes the
// size test, while (0,) and (2,) are refused.
double OnlyConstant(const PolyArray &self, Wanted wanted) {
    constexpr const char *message = "only size-1 arrays with constants can be converted to Python scalars";
    // The explicit double return type lets callers write "return refuse()" although the lambda
    // always throws.
    auto refuse = [&]() -> double {
        if (wanted == Wanted::Index) throw nb::type_error(message);
        throw nb::value_error(message);
    };
    // The size is tested before data() is read, since an empty array has no element to look at.
    if (self.size() != 1) return refuse();
    try {
        // The conversion throws std::bad_cast when the polynomial still holds a variable; that is
        // turned into the same refusal as a wrong size.
        return static_cast<double>(*self.data());
    } catch (const std::bad_cast &) {
        return refuse();
    }
}

// The || stops at a wrong size, so the element is read only when there is exactly one. Unlike the
// other casts, a constant such as 2 is refused here.
bool ToBool(const PolyArray &self) {
    if (self.size() != 1 || !libzel::IsConstantZeroOrOne(*self.data()))
        throw nb::value_error("only size-1 arrays with constants of 0 or 1 can be converted to bool");
    // The element is already known to be 0 or 1 up to a tolerance, so one comparison with 1.0
    // decides. An exact == would misread a 1 that carries a rounding error.
    return libzel::IsNear(static_cast<double>(*self.data()), 1.0);
}

void BindNumberCasts(PolyArrayClass &cls) {
    const PolyArrayDocs &d = polyarray_docs;
    // Python expects TypeError from __index__ when an object cannot serve as an index; int() and
    // float() below report ValueError for the same arrays.
    cls.def("__index__", [](const PolyArray &self) { return TruncateToInt(OnlyConstant(self, Wanted::Index)); },
            nb::sig("def __index__(self) -> int"), doc(d.number_cast));
    cls.def("__int__", [](const PolyArray &self) { return TruncateToInt(OnlyConstant(self, Wanted::Number)); },
            nb::sig("def __int__(self) -> int"), doc(d.number_cast));
    cls.def("__float__", [](const PolyArray &self) { return OnlyConstant(self, Wanted::Number); },
            doc(d.number_cast));
    cls.def("__bool__", &ToBool, doc(d.number_cast));
}

}  // namespace

void BindPolyArrayComparisonAndLogic(PolyArrayClass &cls) {
    const PolyArrayDocs &d = polyarray_docs;
    BindComparisons(cls);

    cls.def("__pos__", &CopyArray, nb::sig("def __pos__(self) -> vantrel.PolyArray[_Dim]"), doc(d.unary));
    cls.def("__neg__",
            [](const PolyArray &self) { return libzel::MapElements(self, [](const Poly &p) { return -p; }); },
            nb::sig("def __neg__(self) -> vantrel.PolyArray[_Dim]"), doc(d.unary));

    // AND of two arrays is their product, the very rows of *.
    BindLogic<libzel::And, libzel::Times>(cls, "and");
    BindLogic<libzel::Or, libzel::Or>(cls, "or");
    BindLogic<libzel::Xor, libzel::Xor>(cls, "xor");

    cls.def("__pow__", &Power, nb::is_operator(), nb::sig("def __pow__(self, arg: int, /) -> vantrel.PolyArray[_Dim]"));
    // With rv_policy::none nanobind hands back the Python object that already wraps this array and
    // makes no new wrapper.
    cls.def("__ipow__", &PowerInPlace, nb::is_operator(), nb::rv_policy::none,
            nb::sig("def __ipow__(self, arg: int, /) -> vantrel.PolyArray[_Dim]"));

    BindNumberCasts(cls);
    cls.def("__invert__",
            [](const PolyArray &self) { return libzel::MapElements(self, [](const Poly &p) { return ~p; }); },
            nb::sig("def __invert__(self) -> vantrel.PolyArray[_Dim]"), doc(d.unary));
}

}  // namespace vantrel::detail
