// The one road of numeric results into NumPy.
#include "operators/numeric_export.hpp"

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

// NumPy's own limit; nanobind gives up (ending the process) only at 128.
constexpr std::size_t kNumpyMaxDimensions = 64;

}  // namespace

template <typename T>
PyObject *ExportNumbers(libzel::NumericArray<T> &&array) noexcept {
    if (array.dimension() > kNumpyMaxDimensions) {
        PyErr_Format(PyExc_ValueError, "maximum supported dimension for an ndarray is currently %zu, found %zu",
                     kNumpyMaxDimensions, array.dimension());
        return nullptr;
    }
    try {
        auto held = std::make_unique<libzel::NumericArray<T>>(std::move(array));
        nb::capsule owner(held.get(), [](void *p) noexcept { delete static_cast<libzel::NumericArray<T> *>(p); });
        libzel::NumericArray<T> *numbers = held.release();  // the capsule owns it now

        // Element strides, 0 on axes of extent 1 as in every array of the library.
        std::vector<std::int64_t> strides(numbers->dimension());
        std::int64_t running = 1;
        for (std::size_t k = numbers->dimension(); k-- > 0;) {
            const auto extent = static_cast<std::int64_t>(numbers->shape()[k]);
            strides[k] = extent == 1 ? 0 : running;
            running *= extent;
        }
        nb::ndarray<nb::numpy, T> exported(numbers->data(), numbers->dimension(), numbers->shape().data(), owner,
                                           strides.data());
        return nb::detail::make_caster<nb::ndarray<nb::numpy, T>>::from_cpp(exported, nb::rv_policy::automatic,
                                                                           nullptr)
            .ptr();
    } catch (nb::python_error &e) {
        e.restore();
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    }
    return nullptr;
}

template PyObject *ExportNumbers(libzel::NumericArray<bool> &&) noexcept;
template PyObject *ExportNumbers(libzel::NumericArray<double> &&) noexcept;

}  // namespace vantrel::detail
