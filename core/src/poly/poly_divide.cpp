#include "libzel/poly/poly_divide.hpp"

#include "zero_tolerance.hpp"

namespace libzel {

Poly &operator/=(Poly &p, double divisor) {
    if (p.DivideSparseForm(divisor)) return p;
    detail::PolyMapType &table = p.Expression();
    // An erase moves the last term into the gap, which is then looked at again.
    for (auto it = table.begin(); it != table.end();) {
        it->second /= divisor;
        if (detail::IsWithinZeroTolerance(it->second)) {
            it = table.erase(it);
        } else {
            ++it;
        }
    }
    return p;
}

}  // namespace libzel
