// How the core's waits meet Python: a wait lets go of the interpreter lock,
// as Python's own sleeps and socket reads do, so other Python threads run
// while a solve waits for a service or for its jobs.
#include <Python.h>
#include <nanobind/nanobind.h>

#include "libzel/process/blocking_wait.hpp"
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
    if (state != nullptr) PyEval_RestoreThread(static_cast<PyThreadState *>(state));
}

// Python runs its signal handlers on the main thread only; elsewhere this
// does nothing.
void CheckPythonSignals() {
    if (PyThreadState_GetUnchecked() == nullptr) return;
    if (PyErr_CheckSignals() != 0) throw nb::python_error();
}

}  // namespace

void InstallWaitHooks() {
    libzel::HostWaitHooks = {&SuspendPython, &ResumePython, &CheckPythonSignals};
}

}  // namespace vantrel
