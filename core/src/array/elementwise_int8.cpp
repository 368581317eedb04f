// The element-wise kernels for NumPy int8 operands.
#include "elementwise_impl.hpp"

namespace libzel {
LIBZEL_NUMBER_KERNELS(, std::int8_t);
}  // namespace libzel
