// The element-wise kernels for NumPy uint8 operands.
#include "elementwise_impl.hpp"

namespace libzel {
LIBZEL_NUMBER_KERNELS(, std::uint8_t);
}  // namespace libzel
