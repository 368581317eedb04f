// The element-wise kernels for NumPy uint64 operands.
#include "elementwise_impl.hpp"

namespace libzel {
LIBZEL_NUMBER_KERNELS(, std::uint64_t);
}  // namespace libzel
