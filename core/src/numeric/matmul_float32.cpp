// The matrix products with NumPy float32 operands.
#include "matmul_impl.hpp"

namespace libzel {
LIBZEL_NUMBER_MATRIX_PRODUCTS(, float);
}  // namespace libzel
