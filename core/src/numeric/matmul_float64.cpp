// The matrix products with NumPy float64 operands.
#include "matmul_impl.hpp"

namespace libzel {
LIBZEL_NUMBER_MATRIX_PRODUCTS(, double);
}  // namespace libzel
