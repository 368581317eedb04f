// The element-wise kernels for NumPy float64 operands.
#include "elementwise_impl.hpp"

namespace libzel {
LIBZEL_NUMBER_KERNELS(, double);
}  // namespace libzel
