// The element-wise kernels for NumPy int64 operands.
#include "numarray_kernels_impl.hpp"

template struct libzel::NumArrayKernels<std::int64_t>;
