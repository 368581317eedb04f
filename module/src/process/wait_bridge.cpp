// How the core's waits meet Python: a wait lets go of the interpreter lock,
// as Python's own sleeps and socket reads do, so other Python threads run
// while a solve waits for a service or for its jobs; and a wait that Ctrl+C
// ends raises Python's own KeyboardInterrupt, which `except RuntimeError`
// around a solve does not swallow.
#include <Python.h>
#include <link.h>
#include <nanobind/nanobind.h>
#include <unistd.h>
#include <unwind.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/keyboard_interrupt.hpp"
#include "libzel/process/thread_start.hpp"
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

// The address ranges of the module's own code (its executable segments),
// read at import: the terminate handler compares return addresses with
// them, taking no lock.
struct CodeRange {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};
constexpr std::size_t kMaxCodeRanges = 8;
std::array<CodeRange, kMaxCodeRanges> module_code{};
std::size_t module_code_ranges = 0;

int NoteModuleCode(dl_phdr_info *object, std::size_t, void *) {
    const auto here = reinterpret_cast<std::uintptr_t>(&NoteModuleCode);
    std::array<CodeRange, kMaxCodeRanges> ranges{};
    std::size_t count = 0;
    bool ours = false;
    for (int k = 0; k < object->dlpi_phnum; ++k) {
        const ElfW(Phdr) &segment = object->dlpi_phdr[k];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0 || count == kMaxCodeRanges) continue;
        const std::uintptr_t begin = object->dlpi_addr + segment.p_vaddr;
        ranges[count++] = {begin, begin + segment.p_memsz};
        ours = ours || (here >= begin && here < begin + segment.p_memsz);
    }
    if (!ours) return 0;
    module_code = ranges;
    module_code_ranges = count;
    return 1;
}

bool InModuleCode(std::uintptr_t address) noexcept {
    for (std::size_t k = 0; k < module_code_ranges; ++k) {
        if (address >= module_code[k].begin && address < module_code[k].end) return true;
    }
    return false;
}

// Whether a frame of the module's own code (a binding, a caster, a slot that
// Python called, nanobind's dispatch) lies on this thread's stack above the
// terminate handler whose frame's CFA is `handler_cfa`: the thread is inside
// a call into the module. The whole stack is walked, so a terminate handler
// that another library chains in front of ours, at any depth, changes
// nothing; the frames at or below the handler's own (the walk itself) are
// not counted.
bool InsideACallIntoTheModule(const void *handler_cfa) noexcept {
    struct Walk {
        std::uintptr_t handler_cfa;
        bool found = false;
    } walk{reinterpret_cast<std::uintptr_t>(handler_cfa)};
    _Unwind_Backtrace(
        [](_Unwind_Context *frame, void *state) {
            auto &walk = *static_cast<Walk *>(state);
            if (_Unwind_GetCFA(frame) <= walk.handler_cfa) return _URC_NO_REASON;
            int before_call = 0;
            std::uintptr_t address = _Unwind_GetIPInfo(frame, &before_call);
            // A return address may lie just past its caller's last instruction.
            if (before_call == 0 && address != 0) --address;
            walk.found = InModuleCode(address);
            return walk.found ? _URC_END_OF_STACK : _URC_NO_REASON;
        },
        &walk);
    return walk.found;
}

// CPython ends a thread at exit by a forced unwind (pthread_exit) that
// carries no C++ exception. Inside a call into the module it meets frames
// that cannot unwind (noexcept casters, ours and nanobind's, every
// destructor), where it ends in std::terminate. While the interpreter
// finalises, such a thread other than the main one (the one that
// finalises) parks here, as CPython 3.14 hangs such a thread. Anything else
// goes on to the handler that was in place before: a C++ failure (the
// current exception), a thread of the module's own (CPython never ends
// one), and any thread that is not inside a call into the module, another
// library's own thread ending by whatever road among them.
[[noreturn]] __attribute__((noinline)) void ParkOrTerminate() noexcept {
    const bool main_thread = gettid() == getpid();
    if (!main_thread && !libzel::IsLibraryThread() && (!Py_IsInitialized() || Py_IsFinalizing()) &&
        !std::current_exception() && InsideACallIntoTheModule(__builtin_dwarf_cfa())) {
        StayOutOfPython();
    }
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
    if (terminate_before_import == nullptr) {
        dl_iterate_phdr(&NoteModuleCode, nullptr);
        terminate_before_import = std::set_terminate(&ParkOrTerminate);
    }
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
