// The element-wise kernels for NumPy uint64 operands.
#include "numarray_kernels_impl.hpp"

template struct libzel::NumArrayKernels<std::uint64_t>;
