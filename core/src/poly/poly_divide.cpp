#include "libzel/poly/poly_divide.hpp"

#include "term_table.hpp"

namespace libzel {

// The divisor is not tested: IEEE division by 0 gives infinities, which are
// stored.
Poly &operator/=(Poly &p, double divisor) {
    if (!p.DivideSparseForm(divisor)) {
        detail::MapCoefficients(p.Expression(), [divisor](double c) { return c / divisor; });
    }
    return p;
}

Poly operator/(const Poly &a, double divisor) {
    Poly quotient(a);
    quotient /= divisor;
    return quotient;
}

}  // namespace libzel
