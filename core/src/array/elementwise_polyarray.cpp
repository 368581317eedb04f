// The element-wise kernels for operands that are arrays of polynomials,
// single polynomials or numbers.
#include "elementwise_impl.hpp"

namespace libzel {
LIBZEL_POLY_KERNELS();
}  // namespace libzel
