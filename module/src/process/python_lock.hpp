// Python from threads other than the caller's. parallel_solve runs the jobs
// of the Python client kinds on threads of its own: their steps take the
// interpreter lock around each Python call (PythonCall), and what they
// return may be dropped on any thread (ReleaseAnywhere).
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>

namespace vantrel {

// Parks a thread that finds the interpreter finalising, or gone, until the
// process exits: it may not go back into Python, and the unwind by which
// Python would end it may not leave a noexcept frame (wait_bridge.cpp).
[[noreturn]] void StayOutOfPython() noexcept;

// The interpreter lock for one step, taken when this thread lacks it.
class PythonCall {
  public:
    PythonCall() : state_(PyGILState_Ensure()) {}
    ~PythonCall() {
        // A client left running by Ctrl+C may be inside Python when the
        // interpreter finalizes; Python then ends this thread by unwinding
        // it from within the call, with no thread state left to give back.
        // The thread waits for the process to end instead.
        if (PyThreadState_GetUnchecked() == nullptr && Py_IsFinalizing()) StayOutOfPython();
        PyGILState_Release(state_);
    }
    PythonCall(const PythonCall &) = delete;
    PythonCall &operator=(const PythonCall &) = delete;

  private:
    PyGILState_STATE state_;
};

// Drops the reference under the interpreter lock; once the interpreter is
// finalizing or gone it is abandoned instead.
inline void ReleaseAnywhere(nanobind::object &object) noexcept {
    if (!object.is_valid()) return;
    if (!Py_IsInitialized() || Py_IsFinalizing()) {
        object.release();
        return;
    }
    const PyGILState_STATE state = PyGILState_Ensure();
    object.reset();
    PyGILState_Release(state);
}

}  // namespace vantrel
