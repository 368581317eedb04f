// What a catch-all handles. The unwind that ends a thread (pthread_exit or
// pthread_cancel by a host that uses the core directly; the Python module
// parks such a thread before the unwind reaches any frame of ours) passes
// catch-alls too; it is no C++ exception and has no object, so it is never
// caught by type (that binds a reference to nothing) and never swallowed
// (that ends the process).
#pragma once

#include <exception>

namespace libzel {

// Called inside a catch-all: the exception it handles; a thread-ending unwind
// goes on from here.
inline std::exception_ptr CaughtException() {
    std::exception_ptr caught = std::current_exception();
    if (!caught) throw;
    return caught;
}

}  // namespace libzel
