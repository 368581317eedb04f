// Preloaded by scripts/sanitize.sh after the sanitizer runtimes. CPython ends
// a daemon thread at exit by pthread_exit, whose forced unwind passes the
// extension's instrumented frames without the call that a C++ throw makes to
// AddressSanitizer (__asan_handle_no_return): the redzones of the frames it
// leaves stay poisoned, and GCC 12's runtime then reports a stack-buffer-
// overflow that is none (or fails a CHECK) in the next landing pad that calls
// a noreturn function. Unpoisoning the stack where the unwind begins, as a
// throw does, keeps its reports about the extension.
#include <dlfcn.h>

extern "C" void __asan_handle_no_return();

extern "C" [[noreturn]] void pthread_exit(void *value) {
    using ExitThread = void (*)(void *);
    const auto exit_thread = reinterpret_cast<ExitThread>(dlsym(RTLD_NEXT, "pthread_exit"));
    __asan_handle_no_return();
    exit_thread(value);
    __builtin_unreachable();
}
