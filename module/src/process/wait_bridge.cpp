// How the core's waits meet Python: a wait lets go of the interpreter lock,
// as Python's own sleeps and socket reads do, so other Python threads run
// while a solve waits for a service or for its jobs; and a wait that Ctrl+C
// ends raises Python's own KeyboardInterrupt, which `except RuntimeError`
// around a solve does not swallow.
#include <Python.h>
#include <nanobind/nanobind.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>

#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/keyboard_interrupt.hpp"
#include "process/python_interruption.hpp"
#include "process/python_lock.hpp"
#include "registration.hpp"

namespace nb = nanobind;

namespace vantrel {
namespace {

// Only a thread that holds the lock lets go of it. While the interpreter
// shuts down it keeps it: taking it back then may never return.
void *SuspendPython() noexcept {
    if (PyThreadState_GetUnchecked() == nullptr || Py_IsFinalizing()) return nullptr;
    return PyEval_SaveThread();
}

void ResumePython(void *state) noexcept {
    if (state == nullptr) return;
    EnterPython([state] { PyEval_RestoreThread(static_cast<PyThreadState *>(state)); });
}

// Python runs its signal handlers on the main thread only; elsewhere this
// does nothing. A handler may let go of the lock, and a request may look here
// from deep in the HTTP library's frames: a thread that CPython ends in there
// parks on the spot.
void CheckPythonSignals() {
    if (PyThreadState_GetUnchecked() == nullptr) return;
    if (CallPython([] { return PyErr_CheckSignals(); }) != 0) throw PythonInterruption();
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

std::terminate_handler terminate_before_import = nullptr;

// The forced unwind by which CPython ends a thread at exit meets frames that
// cannot unwind (noexcept casters, nanobind's included, and every
// destructor): there it ends in std::terminate. While the interpreter
// finalises, a thread other than the main one (the one that finalises)
// parks there, as CPython 3.14 hangs such a thread; anything else goes on
// to the handler that was in place before.
[[noreturn]] void ParkOrTerminate() noexcept {
    const bool main_thread = gettid() == getpid();
    if (!main_thread && (!Py_IsInitialized() || Py_IsFinalizing())) StayOutOfPython();
    if (terminate_before_import != nullptr) terminate_before_import();
    std::abort();
}

}  // namespace

void StayOutOfPython() noexcept {
    for (;;) pause();
}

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

void ParkEndedThreads() {
    if (terminate_before_import == nullptr) terminate_before_import = std::set_terminate(&ParkOrTerminate);
    // Registered last, so nanobind's dispatcher tries it before every other
    // translator, for whatever binding the unwind left: a function, method,
    // property, operator, constructor or caster of the module.
    nb::register_exception_translator([](const std::exception_ptr &p, void *) {
        // The unwind by which CPython ends a thread carries no C++ exception:
        // there is nothing to translate, and swallowing it ends the process.
        // The thread no longer holds the interpreter lock; it parks here.
        if (!p) StayOutOfPython();
        std::rethrow_exception(p);
    });
}

}  // namespace vantrel
