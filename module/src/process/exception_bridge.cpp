// How the library's exceptions reach Python: bad_alloc as MemoryError,
// invalid_argument as ValueError, out_of_range as IndexError,
// overflow_error as OverflowError, an interrupted wait as KeyboardInterrupt
// (wait_bridge.cpp), and everything else as RuntimeError with its text.
// nanobind's own translation would also make length_error, domain_error and
// range_error a ValueError; here those are failures of a service or of the
// library (an answer that counts more values than it holds), which
// `except RuntimeError` around a solve must catch.
#include <Python.h>
#include <nanobind/nanobind.h>

#include <exception>
#include <stdexcept>

#include "registration.hpp"

namespace nb = nanobind;

namespace vantrel {

void InstallExceptionTranslation() {
    nb::register_exception_translator([](const std::exception_ptr &p, void *) {
        try {
            std::rethrow_exception(p);
        } catch (const std::length_error &e) {
            PyErr_SetString(PyExc_RuntimeError, e.what());
        } catch (const std::domain_error &e) {
            PyErr_SetString(PyExc_RuntimeError, e.what());
        } catch (const std::range_error &e) {
            PyErr_SetString(PyExc_RuntimeError, e.what());
        }
    });
}

}  // namespace vantrel
