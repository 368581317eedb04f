// What each element operation does to one pair of elements.
//
// ElementFunction<Op> is called with the left and the right element (a Poly,
// a number or a NumPy element) and returns the new Poly. Families with an
// in-place form also give Update(target, operand), which changes the target
// element. Numbers of any kind reach a polynomial as the double
// NumberToDouble gives.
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
        Poly sum(a);
        sum += NumberToDouble(b);
        return sum;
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

template <>
struct ElementFunction<Scale> {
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
};

template <>
struct ElementFunction<DivideByNumber> {
    template <ElementNumber N>
    Poly operator()(const Poly &a, N b) const {
        return a / NumberToDouble(b);
    }
};

inline bool IsTrue(Bool8 m) { return NumberToDouble(m) != 0.0; }

template <>
struct ElementFunction<AndMask> {
    Poly operator()(const Poly &p, Bool8 m) const { return p & IsTrue(m); }
    Poly operator()(Bool8 m, const Poly &p) const { return IsTrue(m) & p; }
};

template <>
struct ElementFunction<OrMask> {
    Poly operator()(const Poly &p, Bool8 m) const { return p | IsTrue(m); }
    Poly operator()(Bool8 m, const Poly &p) const { return IsTrue(m) | p; }
};

template <>
struct ElementFunction<XorMask> {
    Poly operator()(const Poly &p, Bool8 m) const { return p ^ IsTrue(m); }
    Poly operator()(Bool8 m, const Poly &p) const { return IsTrue(m) ^ p; }
};

}  // namespace libzel::detail
