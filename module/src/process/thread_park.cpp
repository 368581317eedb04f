// The thread park. A forced unwind (pthread_exit, pthread_cancel) that ends
// a thread inside a call into the module would run our cleanups and
// nanobind's, then reach nanobind's catch-all, which cannot hand it on: the
// cleanups release Python objects without a thread state when the thread
// holds none, and a translator meets an exception that has no object. Either
// crashes the process. CPython 3.13 ends a thread so when it takes the lock
// back once the interpreter finalises; another library may end one at any
// time (pthread_exit through ctypes, a pthread_cancel while a callback
// sleeps). Such a thread parks instead, until the process exits, as CPython
// 3.14 hangs a thread that it ends at exit. To Python it looks as it does
// when the same callback ends it outside the module: alive and never done,
// still holding the interpreter lock if it held it. The main thread parks
// too: without the module it would end and leave the process to its other
// threads; parked, it keeps the process from ending.
//
// One rule holds for every binding. The link wraps the C++ runtime's
// personality routine (module/CMakeLists.txt): every frame of the module
// (its own code, libzel's and nanobind's, all linked in) names ours. The
// unwinder calls it for each such frame that has something to clean up or
// cannot be left, and at the first one nothing of ours has been undone yet.
// A forced unwind parks the thread there, unless the module started it.
// CPython never ends such a thread, but other libraries' code runs on it
// (the Gurobi library, OpenSSL, the name resolver); none of them ends the
// thread it runs on, and if one did, the unwind would go on to the runtime's
// routine as without the park: our cleanups run, catch-alls hand it on
// (libzel/process/caught.hpp) and a noexcept frame in its way ends the
// process. Every C++ exception goes on to the runtime's routine.
//
// A parked thread holds nothing that the rest of the program takes: before
// it waits it lets go of every lock, turn and claim that its frames entered
// in the thread's record (libzel/process/thread_holds.hpp), and the waits
// let a cancel act only where the thread holds none of them nor any part of
// the interpreter lock (wait_bridge.cpp). What it may still hold is its own:
// the call's objects, the work the call left running, the sockets and files
// it opened, a Python lock that the program's own code held, the interpreter
// lock if it was ended holding it, and the pool's count of workers that a
// parked parallel call still needs (ThreadPool::EnterCall's `needed_`: the
// pool keeps that call's extra idle workers). The exit and fork() take none
// of it.
//
// The trade: a parked thread never ends. A library that ends its own thread
// while that thread is inside a call into the module and then joins it
// waits for ever, in the middle of a run or at exit (a global's destructor,
// say): the process never ends, where on 3.13 it would without the module
// (3.14 would hang a thread that it ends at exit as well).
//
// The terminate handler parks a thread that std::terminate ends inside a
// call into the module once the interpreter finalises, with no C++
// exception current (a pthread_exit or a plain std::terminate() of another
// library inside one of its own noexcept frames that our call reached),
// unless it is the main thread (the one that finalises) or one of the
// module's. A walk of the whole stack tells whether a frame of the module's
// lies above; a handler that another library chains in front of ours, at any
// depth, changes nothing. Anything else (an exception that left a noexcept
// function, a failure before the exit, a thread that is not inside a call
// into the module) goes on to the handler in place before import, so the
// process ends as without the module.
#include <Python.h>
#include <link.h>
#include <pthread.h>
#include <unistd.h>
#include <unwind.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "libzel/process/thread_holds.hpp"
#include "libzel/process/thread_start.hpp"
#include "process/thread_park.hpp"

extern "C" _Unwind_Reason_Code __real___gxx_personality_v0(int version, _Unwind_Action actions,
                                                           _Unwind_Exception_Class exception_class,
                                                           _Unwind_Exception *exception, _Unwind_Context *context);

namespace vantrel {
namespace {

// When the terminate handler parks a thread inside a call into the module.
bool EndedByTheExit() noexcept {
    return gettid() != getpid() && (!Py_IsInitialized() || Py_IsFinalizing()) && !libzel::IsLibraryThread() &&
           !std::current_exception();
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

// Whether a frame of the module's own code lies on this thread's stack
// above the terminate handler whose frame's CFA is `handler_cfa`; the frames
// at or below the handler's own (the walk itself) are not counted.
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

[[noreturn]] __attribute__((noinline)) void ParkOrTerminate() noexcept {
    if (EndedByTheExit() && InsideACallIntoTheModule(__builtin_dwarf_cfa())) ParkThread();
    if (terminate_before_import != nullptr) terminate_before_import();
    std::abort();
}

}  // namespace

void ParkThread() noexcept {
    // pause() is a cancellation point: a parked thread stays parked.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    // The rest of the program goes on: whatever our frames hold for it is
    // let go of before the thread waits.
    libzel::LetGoOfThreadHolds();
    for (;;) pause();
}

void InstallParkingTerminateHandler() {
    if (terminate_before_import != nullptr) return;
    dl_iterate_phdr(&NoteModuleCode, nullptr);
    terminate_before_import = std::set_terminate(&ParkOrTerminate);
}

}  // namespace vantrel

// The personality routine of every frame of the module.
extern "C" _Unwind_Reason_Code __wrap___gxx_personality_v0(int version, _Unwind_Action actions,
                                                           _Unwind_Exception_Class exception_class,
                                                           _Unwind_Exception *exception, _Unwind_Context *context) {
    if ((actions & _UA_FORCE_UNWIND) != 0 && !libzel::IsLibraryThread()) vantrel::ParkThread();
    return __real___gxx_personality_v0(version, actions, exception_class, exception, context);
}
