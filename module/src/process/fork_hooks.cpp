// How a fork made from Python meets the core's long-held mutexes
// (libzel/process/fork_held_mutex.hpp).
#include <nanobind/nanobind.h>

#include "libzel/process/fork_held_mutex.hpp"
#include "registration.hpp"

namespace nb = nanobind;

namespace vantrel {

void InstallForkHooks() {
    // os.fork runs its before hooks with the interpreter lock held and before
    // it takes CPython's own locks for the fork (the import lock, the list of
    // thread states): there the wait for a load, a licence check or a
    // compression may let go of the interpreter lock. fork()'s own hooks run
    // after those locks are taken, where letting go could deadlock against a
    // thread that ends meanwhile. fork()'s hooks let go in both processes;
    // the hook after it in the parent only covers a fork that never came.
    nb::module_::import_("os").attr("register_at_fork")(
        nb::arg("before") = nb::cpp_function(&libzel::TakeLongHeldMutexesForFork),
        nb::arg("after_in_parent") = nb::cpp_function(&libzel::LetGoLongHeldMutexesAfterFork));
}

}  // namespace vantrel
