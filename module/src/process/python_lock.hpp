// Python from threads other than the caller's. parallel_solve runs the jobs
// of the Python client kinds on threads of its own: their steps take the
// interpreter lock around each Python call (PythonCall), and what they hold
// may be dropped on any thread (ReleaseAnywhere, ThreadRef).
//
// Every way of a thread into Python goes through EnterPython. Once the
// interpreter is finalising, CPython ends a thread that takes its lock by a
// forced unwind (abi::__forced_unwind), which would run the destructors of
// our frames without the lock, or end the process on a noexcept frame: such
// a thread is parked instead, until the process exits, and what it holds is
// abandoned, never released without the lock.
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>

#include <utility>

#include "libzel/process/job_stop.hpp"
#include "libzel/process/keyboard_interrupt.hpp"

namespace vantrel {

// Parks the calling thread until the process exits (wait_bridge.cpp).
[[noreturn]] void StayOutOfPython() noexcept;

inline bool HoldsPython() noexcept { return PyThreadState_GetUnchecked() != nullptr; }

// Whether a thread without the lock may no longer take it.
inline bool PythonIsEnding() noexcept { return !Py_IsInitialized() || Py_IsFinalizing(); }

// Takes the interpreter lock with `take` (PyGILState_Ensure, or
// PyEval_RestoreThread of a state a wait let go of) for a thread that lacks
// it, and returns what `take` returns; parks the thread when the interpreter
// is finalising, before it tries and when CPython ends it from within.
template <typename Take>
auto EnterPython(Take take) noexcept -> decltype(take()) {
    if (PythonIsEnding()) StayOutOfPython();
    try {
        return take();
    } catch (...) {
        // `take` is CPython's C: only its forced unwind comes out of it. The
        // thread parks inside the handler, so the unwind is never swallowed;
        // catching it by its type would bind a reference to no object.
        StayOutOfPython();
    }
}

// The interpreter lock for one step of a job, taken when this thread lacks it.
class PythonCall {
  public:
    PythonCall() : state_(Enter()) {}
    ~PythonCall() {
        // CPython ended this thread from within the step, the interpreter
        // finalising: the unwind comes through here without the lock.
        if (!HoldsPython() && PythonIsEnding()) StayOutOfPython();
        PyGILState_Release(state_);
    }
    PythonCall(const PythonCall &) = delete;
    PythonCall &operator=(const PythonCall &) = delete;

  private:
    // A job whose call has left on Ctrl+C makes no further call into Python.
    // The flag is looked at again under the lock: a call that sets it while
    // holding the lock sees no step of its jobs begin after that.
    static PyGILState_STATE Enter() {
        StopIfJobStopped();
        const PyGILState_STATE state = HoldsPython() ? PyGILState_Ensure() : EnterPython(&PyGILState_Ensure);
        if (libzel::detail::JobStopRequested()) {
            PyGILState_Release(state);
            StopIfJobStopped();
        }
        return state;
    }
    static void StopIfJobStopped() {
        if (libzel::detail::JobStopRequested()) throw libzel::KeyboardInterrupt("KeyboardInterrupt");
    }

    PyGILState_STATE state_;
};

// Runs `drop`, which lets go of Python objects, under the interpreter lock on
// any thread and returns true; once the interpreter is finalising or gone it
// does not run and returns false: what it would drop is abandoned.
template <typename Drop>
bool DropInPython(Drop &&drop) noexcept {
    if (HoldsPython()) {
        drop();
        return true;
    }
    if (PythonIsEnding()) return false;
    const PyGILState_STATE state = EnterPython(&PyGILState_Ensure);
    drop();
    PyGILState_Release(state);
    return true;
}

// Drops the reference on any thread (DropInPython); abandons it once the
// interpreter is finalising or gone.
inline void ReleaseAnywhere(nanobind::object &object) noexcept {
    if (!object.is_valid()) return;
    if (!DropInPython([&] { object.reset(); })) object.release();
}

// A Python object held by a frame of a job's thread: dropped through
// ReleaseAnywhere, so the forced unwind of a thread that CPython ends while
// the frame is inside Python abandons it instead of dropping it without the
// lock.
template <typename T = nanobind::object>
class ThreadRef : public T {
  public:
    using T::T;
    ThreadRef() = default;
    ThreadRef(T &&object) noexcept : T(std::move(object)) {}  // NOLINT(google-explicit-constructor)
    ThreadRef(const T &object) : T(object) {}                 // NOLINT(google-explicit-constructor)
    ThreadRef(const ThreadRef &) = default;
    ThreadRef(ThreadRef &&) noexcept = default;
    ThreadRef &operator=(const ThreadRef &) = default;
    ThreadRef &operator=(ThreadRef &&) noexcept = default;
    ~ThreadRef() { ReleaseAnywhere(*this); }
};

}  // namespace vantrel
