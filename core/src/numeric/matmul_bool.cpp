// The matrix products with NumPy bool operands.
#include "matmul_impl.hpp"

namespace libzel {
LIBZEL_NUMBER_MATRIX_PRODUCTS(, Bool8);
}  // namespace libzel
