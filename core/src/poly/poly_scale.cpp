/*
 * Scales a polynomial in place: a near-zero factor empties it, otherwise the sparse form is tried
 * before the general coefficient map.
 */
#include "libzel/poly/poly.hpp"
#include "term_table.hpp"

namespace libzel {

Poly &Poly::operator*=(double factor) {
    if (IsWithinZeroTolerance(factor)) {
        sparse_.reset();
        terms_.clear();
        return *this;
    }
    if (ScaleSparseForm(factor)) return *this;
    detail::MapCoefficients(Expression(), [factor](double c) { return c * factor; });
    return *this;
}

}  // namespace libzel
