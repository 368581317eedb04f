// The matrix products with NumPy int16 operands.
#include "matmul_impl.hpp"

namespace libzel {
LIBZEL_NUMBER_MATRIX_PRODUCTS(, std::int16_t);
}  // namespace libzel
