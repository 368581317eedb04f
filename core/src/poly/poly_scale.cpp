#include "libzel/poly/poly.hpp"
#include "zero_tolerance.hpp"

namespace libzel {
namespace {

// Maps every coefficient; a term that lands within the zero tolerance is
// erased, which moves the last term into its place, so that place is looked
// at again.
template <typename Op>
void MapCoefficients(detail::PolyMapType &table, Op op) {
    for (auto it = table.begin(); it != table.end();) {
        it->second = op(it->second);
        if (detail::IsWithinZeroTolerance(it->second)) {
            it = table.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

Poly &Poly::operator*=(double factor) {
    if (detail::IsWithinZeroTolerance(factor)) {
        sparse_.reset();
        terms_.clear();
        return *this;
    }
    if (ScaleSparseForm(factor)) return *this;
    MapCoefficients(Expression(), [factor](double c) { return c * factor; });
    return *this;
}

// The divisor is not tested: IEEE division by 0 gives infinities, which are
// stored.
Poly operator/(const Poly &a, double divisor) {
    Poly quotient(a);
    if (!quotient.DivideSparseForm(divisor)) {
        MapCoefficients(quotient.Expression(), [divisor](double c) { return c / divisor; });
    }
    return quotient;
}

}  // namespace libzel
