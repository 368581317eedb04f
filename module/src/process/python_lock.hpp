// The interpreter lock at the edges of a thread's life. Only threads that
// Python started call into Python; the module's own threads never do.
//
// Once the interpreter is finalising, CPython 3.13 ends a thread that takes
// its lock by a forced unwind (pthread_exit). The thread parks instead,
// until the process exits, wherever that unwind would do harm:
// 1. A wait that let go of the lock takes it back through EnterPython, and
//    deep frames that hand a line to Python code run it through CallPython:
//    the thread parks on the spot and none of the frames above it unwinds.
// 2. An unwind that meets a frame which cannot unwind (a noexcept caster of
//    ours or of nanobind's, any destructor) ends in std::terminate, where the
//    thread parks (ParkEndedThreads): the module's own frames are on its
//    stack, and no C++ exception is current.
// 3. Elsewhere it unwinds up to the binding's edge and parks there
//    (ParkEndedThreads): the Python objects the frames on the way hold are
//    ThreadRefs, abandoned instead of released without the lock.
#pragma once

#include <Python.h>
#include <nanobind/nanobind.h>

#include <utility>

namespace vantrel {

// Parks the calling thread until the process exits (wait_bridge.cpp).
[[noreturn]] void StayOutOfPython() noexcept;

inline bool HoldsPython() noexcept { return PyThreadState_GetUnchecked() != nullptr; }

// Runs `call`, CPython's C that may run Python code (a handler, a hook), and
// returns what it returns; parks the thread when CPython ends it in there.
template <typename Call>
auto CallPython(Call call) noexcept -> decltype(call()) {
    try {
        return call();
    } catch (...) {
        // Only CPython's forced unwind comes out of its C. The thread parks
        // inside the handler, so the unwind is never swallowed; catching it
        // by its type would bind a reference to no object.
        StayOutOfPython();
    }
}

// Takes the interpreter lock with `take` (PyEval_RestoreThread of a state a
// wait let go of) and returns what `take` returns; parks the thread when the
// interpreter is finalising, before it tries and when CPython ends it from
// within.
template <typename Take>
auto EnterPython(Take take) noexcept -> decltype(take()) {
    if (!Py_IsInitialized() || Py_IsFinalizing()) StayOutOfPython();
    return CallPython(take);
}

// Drops the reference under the interpreter lock; on a thread that no longer
// holds it (CPython ending the thread) the reference is abandoned.
inline void ReleaseAnywhere(nanobind::object &object) noexcept {
    if (!object.is_valid()) return;
    if (HoldsPython()) {
        object.reset();
    } else {
        object.release();
    }
}

// A Python object held by a frame that calls into a client's Python code:
// dropped through ReleaseAnywhere.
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
