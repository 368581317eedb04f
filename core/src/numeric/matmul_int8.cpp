// The matrix products with NumPy int8 operands.
#include "matmul_impl.hpp"

namespace libzel {
LIBZEL_NUMBER_MATRIX_PRODUCTS(, std::int8_t);
}  // namespace libzel
