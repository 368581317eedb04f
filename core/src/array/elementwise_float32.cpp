// The element-wise kernels for NumPy float32 operands.
#include "elementwise_impl.hpp"

namespace libzel {
LIBZEL_NUMBER_KERNELS(, float);
}  // namespace libzel
