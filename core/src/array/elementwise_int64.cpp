// The element-wise kernels for NumPy int64 operands.
#include "elementwise_impl.hpp"

namespace libzel {
LIBZEL_NUMBER_KERNELS(, std::int64_t);
}  // namespace libzel
