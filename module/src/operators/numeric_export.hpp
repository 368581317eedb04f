// Numeric results handed to NumPy without a copy: the array moves into a heap
// object that a capsule owns, and the NumPy array keeps the capsule alive.
// A bound function returns a libzel::NumericArray<T> and the caster below
// exports it; its signature shows numpy.ndarray[dtype=...].
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>
#include <nanobind/ndarray.h>

#include <utility>

#include "libzel/array/numeric_array.hpp"

namespace vantrel::detail {

// A new reference to a writable, C-ordered NumPy array over the elements, or
// null with a Python error set: ValueError "maximum supported dimension for
// an ndarray is currently 64, found {}" past NumPy's dimensions, MemoryError.
template <typename T>
PyObject *ExportNumbers(libzel::NumericArray<T> &&array) noexcept;

extern template PyObject *ExportNumbers(libzel::NumericArray<bool> &&) noexcept;
extern template PyObject *ExportNumbers(libzel::NumericArray<double> &&) noexcept;

}  // namespace vantrel::detail

namespace nanobind::detail {

template <typename T>
struct type_caster<libzel::NumericArray<T>> {
    using Exported = ndarray<numpy, T>;
    NB_TYPE_CASTER(libzel::NumericArray<T>, make_caster<Exported>::Name)

    bool from_python(handle, uint32_t, cleanup_list *) noexcept { return false; }

    static handle from_cpp(libzel::NumericArray<T> &&array, rv_policy, cleanup_list *) noexcept {
        return vantrel::detail::ExportNumbers(std::move(array));
    }
};

}  // namespace nanobind::detail
