// The element operations of the array operator families, as tags.
//
// A tag names what happens to one pair of elements (a Poly, a number or a
// NumPy element on either side); the element-wise template applies it over
// the broadcast shape. The work of each tag is in the library's own
// sources, so this header costs nothing to include.
#pragma once

namespace libzel {

// a + b; in place, target += operand.
struct Plus {};
// A polynomial times a number, in either order.
struct Scale {};
// A polynomial divided by a number.
struct DivideByNumber {};
// The logical operations of a polynomial and a truth value (a nonzero
// number is true), in either order.
struct AndMask {};
struct OrMask {};
struct XorMask {};

}  // namespace libzel
