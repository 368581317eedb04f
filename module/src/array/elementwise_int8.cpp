// The element-wise kernels for NumPy int8 operands.
#include "numarray_kernels_impl.hpp"

template struct libzel::NumArrayKernels<std::int8_t>;
