// The element-wise kernels for NumPy uint16 operands.
#include "numarray_kernels_impl.hpp"

template struct libzel::NumArrayKernels<std::uint16_t>;
