// How the core's waits meet Python: a wait lets go of the interpreter lock,
// as Python's own sleeps and socket reads do, so other Python threads run
// while a solve waits for a service or for its jobs; and a wait that Ctrl+C
// ends raises Python's own KeyboardInterrupt, which `except RuntimeError`
// around a solve does not swallow.
#include <Python.h>
#include <nanobind/nanobind.h>

#include <exception>

#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/keyboard_interrupt.hpp"
#include "libzel/process/thread_holds.hpp"
#include "process/python_interruption.hpp"
#include "process/thread_park.hpp"
#include "registration.hpp"

namespace nb = nanobind;

namespace vantrel {
namespace {

// Only a thread that holds the lock lets go of it. While the interpreter
// shuts down it keeps it: taking it back then may never return.
//
// A cancel that another library sends to a thread waiting here acts only
// while it holds no part of the interpreter lock: letting go and taking back
// may wait on the lock's own condition (a cancellation point that would end
// the thread holding the lock's mutex), so cancels are deferred there and a
// pending one acts just after letting go or just before taking back. The
// thread then parks at the first frame of ours (thread_park.cpp).
void *SuspendPython() noexcept {
    if (PyThreadState_GetUnchecked() == nullptr || Py_IsFinalizing()) return nullptr;
    PyThreadState *state = nullptr;
    {
        const libzel::CancelsDeferred deferred;
        state = PyEval_SaveThread();
    }
    libzel::TakePendingCancel();
    return state;
}

// Once the interpreter finalises, CPython would end a thread that takes the
// lock back, and once it is gone the state is no more: the thread parks here
// instead, as it would at the first frame of ours that the ending unwind
// reaches (thread_park.cpp).
void ResumePython(void *state) noexcept {
    if (state == nullptr) return;
    if (!Py_IsInitialized() || Py_IsFinalizing()) ParkThread();
    libzel::TakePendingCancel();
    const libzel::CancelsDeferred deferred;
    PyEval_RestoreThread(static_cast<PyThreadState *>(state));
}

// Python runs its signal handlers on the main thread only; elsewhere this
// does nothing.
void CheckPythonSignals() {
    if (PyThreadState_GetUnchecked() == nullptr) return;
    if (PyErr_CheckSignals() != 0) throw PythonInterruption();
}

bool IsPythonInterruption(const std::exception_ptr &failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (nb::python_error &error) {
        return !error.matches(PyExc_Exception);
    } catch (...) {
        return false;
    }
}

}  // namespace

void InstallWaitHooks() {
    libzel::HostWaitHooks = {&SuspendPython, &ResumePython, &CheckPythonSignals, &IsPythonInterruption};
    // Once here, for every entry that waits (solves, jobs, version, health_check).
    nb::register_exception_translator([](const std::exception_ptr &p, void *) {
        try {
            std::rethrow_exception(p);
        } catch (PythonInterruption &error) {
            error.Restore();
        } catch (const libzel::KeyboardInterrupt &) {
            PyErr_SetNone(PyExc_KeyboardInterrupt);
        }
    });
}

}  // namespace vantrel
