// The element-wise kernels for NumPy uint16 operands.
#include "elementwise_impl.hpp"

namespace libzel {
LIBZEL_NUMBER_KERNELS(, std::uint16_t);
}  // namespace libzel
