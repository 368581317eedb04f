// The matrix products with NumPy uint64 operands.
#include "matmul_impl.hpp"

namespace libzel {
LIBZEL_NUMBER_MATRIX_PRODUCTS(, std::uint64_t);
}  // namespace libzel
