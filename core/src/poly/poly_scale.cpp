#include "libzel/poly/poly.hpp"
#include "zero_tolerance.hpp"

namespace libzel {

Poly &Poly::operator*=(double factor) {
    if (detail::IsWithinZeroTolerance(factor)) {
        sparse_.reset();
        terms_.clear();
        return *this;
    }
    if (ScaleSparseForm(factor)) return *this;
    detail::MapCoefficients(Expression(), [factor](double c) { return c * factor; });
    return *this;
}

}  // namespace libzel
