// PolyArray.to_numpy: the number values written straight into the storage of
// a new float64 array that NumPy then owns.
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <vector>

#include "array/array_output.hpp"

namespace nb = nanobind;

namespace vantrel::detail {

nb::ndarray<nb::numpy, double> ToNumpy(const PolyArray &array) {
    const std::size_t n = array.size();
    auto values = std::make_unique_for_overwrite<double[]>(n);
    std::size_t i = 0;
    try {
        for (const libzel::Poly &element : array) values[i++] = static_cast<double>(element);
    } catch (const std::bad_cast &) {
        // The library's own wording; the standard what() text differs between libraries.
        throw std::runtime_error("bad cast");
    }
    std::vector<std::size_t> shape(array.shape().begin(), array.shape().end());
    nb::capsule owner(values.get(), [](void *p) noexcept { delete[] static_cast<double *>(p); });
    double *data = values.release();
    return nb::ndarray<nb::numpy, double>(data, shape.size(), shape.data(), owner);
}

}  // namespace vantrel::detail
