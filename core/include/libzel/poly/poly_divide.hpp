// Division of a polynomial by a number in place.
#pragma once

#include "libzel/poly/poly.hpp"

namespace libzel {

// Equals `p = p / divisor` without the copy: the sparse form is divided when
// it can be, else the term table, erasing terms that fall within 1e-10 of
// zero. A divisor of 0 gives IEEE infinities, which are kept.
Poly &operator/=(Poly &p, double divisor);

}  // namespace libzel
