// How the core's waits meet Python: a wait lets go of the interpreter lock,
// as Python's own sleeps and socket reads do, so other Python threads run
// while a solve waits for a service or for its jobs; and a wait that Ctrl+C
// ends raises Python's own KeyboardInterrupt, which `except RuntimeError`
// around a solve does not swallow.
#include <Python.h>
#include <cxxabi.h>
#include <nanobind/nanobind.h>
#include <unistd.h>
#include <unwind.h>

#include <cstdlib>
#include <cstring>
#include <exception>

#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/keyboard_interrupt.hpp"
#include "process/python_interruption.hpp"
#include "process/python_lock.hpp"
#include "registration.hpp"

namespace nb = nanobind;

// The C++ runtime's personality routine, which the unwinder calls on each
// frame it unwinds.
extern "C" _Unwind_Reason_Code __gxx_personality_v0(int, _Unwind_Action, _Unwind_Exception_Class,  // NOLINT
                                                    _Unwind_Exception *, _Unwind_Context *);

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

// Whether std::terminate ends an unwind that carries no C++ exception, as
// CPython's pthread_exit does. A C++ failure (uncaught, or leaving a noexcept
// frame) is the current exception. A plain std::terminate() call has none
// either; the unwind differs from it in how it gets here:
// - g++'s personality routine calls std::terminate itself when a forced
//   unwind meets a frame that cannot unwind: it is among the few callers
//   above this handler;
// - a landing pad that catches the foreign object before it calls
//   std::terminate (clang's) leaves it the innermost caught exception (the
//   first member of the ABI's __cxa_eh_globals), though no current one.
// A noexcept frame whose catch clauses all refuse the unwind calls
// std::terminate from its own code (g++), as a plain call does: not parked.
bool EndsForeignUnwind() noexcept {
    if (std::current_exception()) return false;
    void *caught = nullptr;
    std::memcpy(&caught, abi::__cxa_get_globals(), sizeof caught);
    if (caught != nullptr) return true;
    struct Walk {
        int frames = 0;
        bool personality = false;
    } walk;
    _Unwind_Backtrace(
        [](_Unwind_Context *frame, void *state) {
            auto &walk = *static_cast<Walk *>(state);
            walk.personality = _Unwind_GetRegionStart(frame) == reinterpret_cast<_Unwind_Ptr>(&__gxx_personality_v0);
            return walk.personality || ++walk.frames == 8 ? _URC_END_OF_STACK : _URC_NO_REASON;
        },
        &walk);
    return walk.personality;
}

// The forced unwind by which CPython ends a thread at exit meets frames that
// cannot unwind (noexcept casters, nanobind's included, and every
// destructor): there it ends in std::terminate. While the interpreter
// finalises, a thread other than the main one (the one that finalises)
// parks there, as CPython 3.14 hangs such a thread; anything else, another
// library's thread failing at exit among them, goes on to the handler that
// was in place before.
[[noreturn]] void ParkOrTerminate() noexcept {
    const bool main_thread = gettid() == getpid();
    if (!main_thread && (!Py_IsInitialized() || Py_IsFinalizing()) && EndsForeignUnwind()) StayOutOfPython();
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
