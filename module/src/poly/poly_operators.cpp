// Poly's constructors and its operators with polynomials, numbers and bools.
// Results are moved into new objects; the in-place forms change the value in
// the receiver's own object and return that object.
#include <type_traits>
#include <utility>
#include <variant>

#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/poly_logic.hpp"
#include "poly/poly_bindings.hpp"
#include "poly/poly_docs.hpp"
#include "operators/operand.hpp"
#include "variable/variable.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::Poly;
using PolyObject = nb::typed<nb::object, Poly>;

// Conversion is switched off, so the reference names the Poly inside self's own Python object, not
// a converted temporary. The in-place operators depend on this: their change must reach everyone
// who holds that object.
Poly &ValueOf(nb::handle self) { return nb::cast<Poly &>(self, false); }

// PolyOf gives a null pointer when x holds a number. The number is then added to a copy, since p
// belongs to the caller's operand and must stay as it was.
Poly Add(const Poly &p, PolyOrNumber x) {
    if (PolyOf(x)) return p + *PolyOf(x);
    Poly sum(p);
    sum += OperandValue<double>(x);
    return sum;
}

Poly Subtract(const Poly &p, PolyOrNumber x) {
    Poly difference(p);
    if (PolyOf(x)) {
        difference -= *PolyOf(x);
    } else {
        // A number is subtracted by adding its negation: p - 3 becomes p + (-3).
        difference += -OperandValue<double>(x);
    }
    return difference;
}

Poly Multiply(const Poly &p, PolyOrNumber x) {
    if (PolyOf(x)) return p * *PolyOf(x);
    Poly product(p);
    product *= OperandValue<double>(x);
    return product;
}

// A plain operand is read as a bool, not a double, so that it meets the logical overload of &. Or
// and Xor choose in the same way.
Poly And(const Poly &p, PolyOrBool b) { return PolyOf(b) ? p & *PolyOf(b) : p & OperandValue<bool>(b); }

Poly Or(const Poly &p, PolyOrBool b) { return PolyOf(b) ? p | *PolyOf(b) : p | OperandValue<bool>(b); }

Poly Xor(const Poly &p, PolyOrBool b) { return PolyOf(b) ? p ^ *PolyOf(b) : p ^ OperandValue<bool>(b); }

bool Equal(const Poly &p, PolyOrNumber x) { return PolyOf(x) ? p == *PolyOf(x) : p == OperandValue<double>(x); }

// self op= x, where `update` is called with the polynomial itself or with the
// plain value; hands back self's own object.
template <typename Operand, typename Update>
PolyObject UpdateInPlace(PolyObject self, const Operand &x, Update update) {
    Poly &p = ValueOf(self);
    std::visit(
        [&](const auto &value) {
            // The variant holds a polynomial as a pointer and a plain value as itself.
            // Dereferencing here hands update a Poly or the bare value, so one generic callable
            // serves both cases.
            if constexpr (std::is_pointer_v<std::remove_cvref_t<decltype(value)>>) {
                update(p, *value);
            } else {
                update(p, value);
            }
        },
        x.value);
    // Python rebinds the left-hand name to whatever the method returns. Returning self keeps it on
    // the same object: after q = p and p += 1, q is still p and shows the change.
    return self;
}

// Each __init__ receives storage that is allocated but not yet constructed, so the Poly is created
// by placement new; assigning to *self would act on an object that does not exist.
void BindConstructors(PolyClass &cls) {
    cls.def("__init__", [](Poly *self) { new (self) Poly(); });
    cls.def("__init__", [](Poly *self, double x) {
        Poly value;
        value += x;
        new (self) Poly(std::move(value));
    });
    cls.def("__init__", [](Poly *self, const VariableWrapper &v) {
        new (self) Poly(v.allocator, libzel::Symbols{v.id});
    });
}

}  // namespace

void BindPolyOperators(PolyClass &cls) {
    const PolyDocs &d = poly_docs;
    BindConstructors(cls);

    // nb::is_operator makes a call that no overload accepts return NotImplemented instead of
    // raising TypeError, so Python can go on to the other operand's method.
    cls.def("__add__", &Add, nb::is_operator(), doc(d.add));
    // Addition commutes, so x + p is computed as Add(p, x). Only numbers are needed here: with a
    // Poly on the left, its __add__ is called first.
    cls.def("__radd__", [](const Poly &p, Number x) { return Add(p, PolyOrNumber{OperandValue<double>(x)}); }, nb::is_operator(),
            doc(d.add));
    cls.def(
        "__iadd__",
        [](PolyObject self, PolyOrNumber x) {
            return UpdateInPlace(self, x, [](Poly &p, const auto &v) { p += v; });
        },
        nb::is_operator());

    cls.def("__sub__", &Subtract, nb::is_operator(), doc(d.sub));
    cls.def(
        "__rsub__",
        [](const Poly &p, Number x) {
            // x - p is computed as -p + x: for x = 5 and p = 2a + 3, -p is -2a - 3 and the result
            // is -2a + 2.
            Poly difference = -p;
            difference += OperandValue<double>(x);
            return difference;
        },
        nb::is_operator(), doc(d.rsub));
    cls.def(
        "__isub__",
        [](PolyObject self, PolyOrNumber x) {
            return UpdateInPlace(self, x, []<typename V>(Poly &p, const V &v) {
                // V is Poly or the number's type, settled at compile time. The number is added
                // negated, as in Subtract, so both forms of subtraction agree.
                if constexpr (std::is_same_v<V, Poly>) {
                    p -= v;
                } else {
                    p += -v;
                }
            });
        },
        nb::is_operator());

    cls.def("__mul__", &Multiply, nb::is_operator(), doc(d.mul));
    cls.def("__rmul__", [](const Poly &p, Number x) { return Multiply(p, PolyOrNumber{OperandValue<double>(x)}); },
            nb::is_operator(), doc(d.mul));
    cls.def(
        "__imul__",
        [](PolyObject self, PolyOrNumber x) {
            return UpdateInPlace(self, x, [](Poly &p, const auto &v) { p *= v; });
        },
        nb::is_operator());

    cls.def("__truediv__", [](const Poly &p, PolyDivisor x) { return p / OperandValue<double>(x); }, nb::is_operator(), doc(d.div));
    // Divides in place but hands back a new object holding a copy.
    cls.def(
        "__itruediv__",
        [](Poly &p, PolyDivisor x) {
            p /= OperandValue<double>(x);
            return Poly(p);
        },
        nb::is_operator());

    // The signature shows object, as Python's own __eq__ does, though this overload takes only
    // polynomials and numbers; for other types it does not match.
    cls.def("__eq__", &Equal, nb::is_operator(), nb::sig("def __eq__(self, arg: object, /) -> bool"), doc(d.eq));
    cls.def("__ne__", [](const Poly &p, PolyOrNumber x) { return !Equal(p, x); }, nb::is_operator(),
            nb::sig("def __ne__(self, arg: object, /) -> bool"), doc(d.ne));
    cls.def("__pos__", [](const Poly &p) { return Poly(p); }, nb::is_operator(), doc(d.pos));
    cls.def("__neg__", [](const Poly &p) { return -p; }, nb::is_operator(), doc(d.neg));

    cls.def("__and__", &And, nb::is_operator(), doc(d.and_));
    cls.def("__rand__", [](const Poly &p, bool b) { return b & p; }, nb::is_operator(), doc(d.and_));
    cls.def(
        "__iand__",
        [](PolyObject self, PolyOrBool x) {
            return UpdateInPlace(self, x, [](Poly &p, const auto &v) { p &= v; });
        },
        nb::is_operator());
    cls.def("__or__", &Or, nb::is_operator(), doc(d.or_));
    cls.def("__ror__", [](const Poly &p, bool b) { return b | p; }, nb::is_operator(), doc(d.or_));
    cls.def(
        "__ior__",
        [](PolyObject self, PolyOrBool x) {
            return UpdateInPlace(self, x, [](Poly &p, const auto &v) { p |= v; });
        },
        nb::is_operator());
    cls.def("__xor__", &Xor, nb::is_operator(), doc(d.xor_));
    cls.def("__rxor__", [](const Poly &p, bool b) { return b ^ p; }, nb::is_operator(), doc(d.xor_));
    cls.def(
        "__ixor__",
        [](PolyObject self, PolyOrBool x) {
            return UpdateInPlace(self, x, [](Poly &p, const auto &v) { p ^= v; });
        },
        nb::is_operator());
    cls.def("__invert__", [](const Poly &p) { return ~p; }, nb::is_operator(), doc(d.not_));
}

}  // namespace vantrel::detail
