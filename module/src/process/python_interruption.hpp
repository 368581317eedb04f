// A Python error that ends a call as Ctrl+C does: what a program's signal
// handler raised, or an error that is no Exception (KeyboardInterrupt,
// SystemExit) raised by a log handler. To the core it is a KeyboardInterrupt:
// the call ends at once, its work is stopped, no repeated solve counts it as
// a failed attempt, and a message delivery stops at once. Python gets the
// error back as it was raised.
#pragma once

#include <nanobind/nanobind.h>

#include "libzel/process/keyboard_interrupt.hpp"
#include "libzel/process/log.hpp"

namespace vantrel {

// Takes the error that the last Python call left set.
class PythonInterruption : public libzel::KeyboardInterrupt, public libzel::DeliveryInterruption {
  public:
    PythonInterruption() : KeyboardInterrupt("KeyboardInterrupt") {}
    void Restore() noexcept { error_.restore(); }

  private:
    nanobind::python_error error_;
};

// What a client's Python code raised: an error that is no Exception leaves as
// a PythonInterruption, any other as it is.
[[noreturn]] inline void RethrowClientError(nanobind::python_error &error) {
    if (error.matches(PyExc_Exception)) throw;
    error.restore();
    throw PythonInterruption();
}

}  // namespace vantrel
