// The interpreter lock at the edges of a thread's life. Only threads that
// Python started call into Python; the module's own threads never do.
// A thread that CPython ends while the interpreter finalises parks inside
// the first frame of ours that its unwind reaches (exit_park.cpp), so the
// frames that call Python hold plain references.
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>

namespace vantrel {

// Parks the calling thread until the process exits (exit_park.cpp).
[[noreturn]] void StayOutOfPython() noexcept;

inline bool HoldsPython() noexcept { return PyThreadState_GetUnchecked() != nullptr; }

// Drops the reference under the interpreter lock; a C++ object that holds a
// Python one and is destroyed where the lock is not held (inside a wait)
// abandons it.
inline void ReleaseAnywhere(nanobind::object &object) noexcept {
    if (!object.is_valid()) return;
    if (HoldsPython()) {
        object.reset();
    } else {
        object.release();
    }
}

}  // namespace vantrel
