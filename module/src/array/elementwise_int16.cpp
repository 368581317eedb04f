// The element-wise kernels for NumPy int16 operands.
#include "numarray_kernels_impl.hpp"

template struct libzel::NumArrayKernels<std::int16_t>;
