// The element-wise kernels for operands that are arrays of polynomials,
// single polynomials, numbers or truth values.
#include "elementwise_impl.hpp"

namespace libzel {
LIBZEL_POLY_KERNELS();
LIBZEL_LOGIC_KERNELS(, And);
LIBZEL_LOGIC_KERNELS(, Or);
LIBZEL_LOGIC_KERNELS(, Xor);
LIBZEL_LOGIC_ARRAY_KERNELS(, Or);
LIBZEL_LOGIC_ARRAY_KERNELS(, Xor);
}  // namespace libzel
