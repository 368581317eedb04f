// The element-wise kernels for NumPy bool operands, and the logical
// operators with Boolean masks.
#include "elementwise_impl.hpp"

namespace libzel {
LIBZEL_NUMBER_KERNELS(, Bool8);
LIBZEL_MASK_KERNELS(, And);
LIBZEL_MASK_KERNELS(, Or);
LIBZEL_MASK_KERNELS(, Xor);
}  // namespace libzel
