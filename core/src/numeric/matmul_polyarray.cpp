// The matrix products of two arrays of polynomials.
#include "matmul_impl.hpp"

namespace libzel {
LIBZEL_MATRIX_PRODUCTS(, PolyArray, PolyArray);
}  // namespace libzel
