// The element-wise kernels for NumPy bool operands, and a polynomial's
// logical operators with a Boolean mask.
#include "elementwise_impl.hpp"

namespace libzel {
LIBZEL_NUMBER_KERNELS(, Bool8);
LIBZEL_MASK_KERNELS(, AndMask);
LIBZEL_MASK_KERNELS(, OrMask);
LIBZEL_MASK_KERNELS(, XorMask);
}  // namespace libzel
