// What each element operation does to one pair of elements.
//
// ElementFunction<Op> is called with the left and the right element (a Poly,
// a number, a truth value or a NumPy element) and returns the new element: a
// Poly, or a bool for the comparisons. Families with an in-place form also
// give Update(target, operand), which changes the target element. Numbers of
// any kind reach a polynomial as the double NumberToDouble gives.
#pragma once

#include <concepts>
#include <type_traits>

#include "libzel/array/element_ops.hpp"
#include "libzel/array/num_array.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/poly_logic.hpp"

namespace libzel::detail {

template <typename T>
concept ElementNumber = std::is_arithmetic_v<T> || std::same_as<T, Bool8>;

template <typename Op>
struct ElementFunction;

template <>
struct ElementFunction<Plus> {
    Poly operator()(const Poly &a, const Poly &b) const { return a + b; }
    template <ElementNumber N>
    Poly operator()(const Poly &a, N b) const {
        return a + NumberToDouble(b);
    }
    template <ElementNumber N>
    Poly operator()(N a, const Poly &b) const {
        return (*this)(b, a);
    }

    void Update(Poly &target, const Poly &operand) const { target += operand; }
    template <ElementNumber N>
    void Update(Poly &target, N operand) const {
        target += NumberToDouble(operand);
    }
};

// The number is converted before its sign flips, so unsigned values never
// wrap and -2^63 is subtracted exactly.
template <>
struct ElementFunction<Minus> {
    Poly operator()(const Poly &a, const Poly &b) const { return a - b; }
    template <ElementNumber N>
    Poly operator()(const Poly &a, N b) const {
        return a + -NumberToDouble(b);
    }
    template <ElementNumber N>
    Poly operator()(N a, const Poly &b) const {
        Poly difference = -b;
        difference += NumberToDouble(a);
        return difference;
    }

    void Update(Poly &target, const Poly &operand) const { target -= operand; }
    template <ElementNumber N>
    void Update(Poly &target, N operand) const {
        target += -NumberToDouble(operand);
    }
};

template <>
struct ElementFunction<Times> {
    Poly operator()(const Poly &a, const Poly &b) const { return a * b; }
    template <ElementNumber N>
    Poly operator()(const Poly &a, N b) const {
        Poly product(a);
        product *= NumberToDouble(b);
        return product;
    }
    template <ElementNumber N>
    Poly operator()(N a, const Poly &b) const {
        return (*this)(b, a);
    }

    void Update(Poly &target, const Poly &operand) const { target *= operand; }
    template <ElementNumber N>
    void Update(Poly &target, N operand) const {
        target *= NumberToDouble(operand);
    }
};

// No divisor is tested: a zero gives IEEE infinities, as Poly / 0 does.
template <>
struct ElementFunction<DivideByNumber> {
    template <ElementNumber N>
    Poly operator()(const Poly &a, N b) const {
        return a / NumberToDouble(b);
    }
    template <ElementNumber N>
    void Update(Poly &target, N operand) const {
        target /= NumberToDouble(operand);
    }
};

template <>
struct ElementFunction<Equal> {
    bool operator()(const Poly &a, const Poly &b) const { return a == b; }
    template <ElementNumber N>
    bool operator()(const Poly &a, N b) const {
        return a == NumberToDouble(b);
    }
};

template <>
struct ElementFunction<NotEqual> {
    template <typename B>
    bool operator()(const Poly &a, const B &b) const {
        return !ElementFunction<Equal>{}(a, b);
    }
};

inline bool IsTrue(Bool8 m) { return NumberToDouble(m) != 0.0; }

template <>
struct ElementFunction<And> {
    Poly operator()(const Poly &a, const Poly &b) const { return a * b; }
    Poly operator()(const Poly &p, Bool8 m) const { return p & IsTrue(m); }
    Poly operator()(Bool8 m, const Poly &p) const { return IsTrue(m) & p; }

    void Update(Poly &target, const Poly &operand) const { target *= operand; }
    void Update(Poly &target, Bool8 m) const { target &= IsTrue(m); }
};

template <>
struct ElementFunction<Or> {
    Poly operator()(const Poly &a, const Poly &b) const { return a | b; }
    Poly operator()(const Poly &p, Bool8 m) const { return p | IsTrue(m); }
    Poly operator()(Bool8 m, const Poly &p) const { return IsTrue(m) | p; }

    void Update(Poly &target, const Poly &operand) const { target |= operand; }
    void Update(Poly &target, Bool8 m) const { target |= IsTrue(m); }
};

template <>
struct ElementFunction<Xor> {
    Poly operator()(const Poly &a, const Poly &b) const { return a ^ b; }
    Poly operator()(const Poly &p, Bool8 m) const { return p ^ IsTrue(m); }
    Poly operator()(Bool8 m, const Poly &p) const { return IsTrue(m) ^ p; }

    void Update(Poly &target, const Poly &operand) const { target ^= operand; }
    void Update(Poly &target, Bool8 m) const { target ^= IsTrue(m); }
};

}  // namespace libzel::detail
