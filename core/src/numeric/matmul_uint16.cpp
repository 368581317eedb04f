// The matrix products with NumPy uint16 operands.
#include "matmul_impl.hpp"

namespace libzel {
LIBZEL_NUMBER_MATRIX_PRODUCTS(, std::uint16_t);
}  // namespace libzel
