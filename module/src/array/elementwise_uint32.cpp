// The element-wise kernels for NumPy uint32 operands.
#include "numarray_kernels_impl.hpp"

template struct libzel::NumArrayKernels<std::uint32_t>;
