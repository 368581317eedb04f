// Python from threads other than the caller's. parallel_solve runs the jobs
// of the Python client kinds on pool workers: their steps take the
// interpreter lock around each Python call (PythonCall), and what they
// return may be dropped on any thread (ReleaseAnywhere).
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>

namespace vantrel {

// The interpreter lock for one step, taken when this thread lacks it.
using PythonCall = nanobind::gil_scoped_acquire;

// Drops the reference under the interpreter lock; once the interpreter is
// gone it is abandoned instead.
inline void ReleaseAnywhere(nanobind::object &object) noexcept {
    if (!object.is_valid()) return;
    if (!Py_IsInitialized()) {
        object.release();
        return;
    }
    const PyGILState_STATE state = PyGILState_Ensure();
    object.reset();
    PyGILState_Release(state);
}

}  // namespace vantrel
