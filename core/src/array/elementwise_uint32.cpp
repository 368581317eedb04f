// The element-wise kernels for NumPy uint32 operands.
#include "elementwise_impl.hpp"

namespace libzel {
LIBZEL_NUMBER_KERNELS(, std::uint32_t);
}  // namespace libzel
