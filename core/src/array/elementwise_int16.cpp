// The element-wise kernels for NumPy int16 operands.
#include "elementwise_impl.hpp"

namespace libzel {
LIBZEL_NUMBER_KERNELS(, std::int16_t);
}  // namespace libzel
