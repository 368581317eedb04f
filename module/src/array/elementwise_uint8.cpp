// The element-wise kernels for NumPy uint8 operands.
#include "numarray_kernels_impl.hpp"

template struct libzel::NumArrayKernels<std::uint8_t>;
