// The matrix products with NumPy int32 operands.
#include "matmul_impl.hpp"

namespace libzel {
LIBZEL_NUMBER_MATRIX_PRODUCTS(, std::int32_t);
}  // namespace libzel
