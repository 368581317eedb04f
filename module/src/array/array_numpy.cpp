// PolyArray.to_numpy: the number values written straight into the storage of
// a new float64 array that NumPy then owns.
#include <cstddef>
#include <stdexcept>
#include <typeinfo>

#include "array/array_output.hpp"

namespace vantrel::detail {

libzel::NumericArray<double> ToNumpy(const PolyArray &array) {
    libzel::NumericArray<double> values(array.shape());
    double *out = values.data();
    try {
        for (const libzel::Poly &element : array) *out++ = static_cast<double>(element);
    } catch (const std::bad_cast &) {
        // The library's own wording; the standard what() text differs between libraries.
        throw std::runtime_error("bad cast");
    }
    return values;
}

}  // namespace vantrel::detail
