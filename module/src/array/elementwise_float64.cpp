// The element-wise kernels for NumPy float64 operands.
#include "numarray_kernels_impl.hpp"

template struct libzel::NumArrayKernels<double>;
