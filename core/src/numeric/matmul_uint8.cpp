// The matrix products with NumPy uint8 operands.
#include "matmul_impl.hpp"

namespace libzel {
LIBZEL_NUMBER_MATRIX_PRODUCTS(, std::uint8_t);
}  // namespace libzel
