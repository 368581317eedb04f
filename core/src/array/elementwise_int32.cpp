// The element-wise kernels for NumPy int32 operands.
#include "elementwise_impl.hpp"

namespace libzel {
LIBZEL_NUMBER_KERNELS(, std::int32_t);
}  // namespace libzel
