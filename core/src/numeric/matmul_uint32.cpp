// The matrix products with NumPy uint32 operands.
#include "matmul_impl.hpp"

namespace libzel {
LIBZEL_NUMBER_MATRIX_PRODUCTS(, std::uint32_t);
}  // namespace libzel
