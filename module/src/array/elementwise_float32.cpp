// The element-wise kernels for NumPy float32 operands.
#include "numarray_kernels_impl.hpp"

template struct libzel::NumArrayKernels<float>;
