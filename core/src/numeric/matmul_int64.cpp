// The matrix products with NumPy int64 operands.
#include "matmul_impl.hpp"

namespace libzel {
LIBZEL_NUMBER_MATRIX_PRODUCTS(, std::int64_t);
}  // namespace libzel
