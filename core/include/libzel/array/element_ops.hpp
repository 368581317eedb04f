// The element operations of the array operator families, as tags.
//
// A tag names what happens to one pair of elements (a Poly, a number, a
// truth value or a NumPy element on either side); the element-wise template
// applies it over the broadcast shape. The work of each tag is in the
// library's own sources, so this header costs nothing to include.
#pragma once

namespace libzel {

// a + b; in place, target += operand.
struct Plus {};
// a - b; in place, target -= operand.
struct Minus {};
// a * b, the left operand the left factor; in place, target *= operand.
struct Times {};
// A polynomial divided by a number; in place, target /= operand.
struct DivideByNumber {};
// Whether a polynomial equals a polynomial or a number, within the zero
// tolerance (a bool per position).
struct Equal {};
struct NotEqual {};
// The logical rules of 0/1-valued polynomials (poly_logic.hpp), with a
// polynomial or a truth value (a nonzero byte is true) on either side; AND
// of two polynomials is their product.
struct And {};
struct Or {};
struct Xor {};

}  // namespace libzel
