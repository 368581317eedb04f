// The element-wise kernels for NumPy int32 operands.
#include "numarray_kernels_impl.hpp"

template struct libzel::NumArrayKernels<std::int32_t>;
