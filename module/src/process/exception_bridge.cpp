// How the library's exceptions reach Python: bad_alloc as MemoryError,
// invalid_argument as ValueError, out_of_range as IndexError,
// overflow_error as OverflowError, an interrupted wait as KeyboardInterrupt
// (wait_bridge.cpp), and everything else as RuntimeError with its text.
// nanobind's own translation would also make length_error, domain_error and
// range_error a ValueError; here those are failures of a service or of the
// library (an answer that counts more values than it holds), which
// `except RuntimeError` around a solve must catch.
//
// Every text is read as UTF-8 with each broken sequence as U+FFFD: a path or
// a line of a file quoted in a message may hold any bytes, and Python's own
// reading of a C string would replace the error by a UnicodeDecodeError.
#include <Python.h>
#include <nanobind/nanobind.h>

#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "registration.hpp"

namespace nb = nanobind;

namespace vantrel {

void SetPythonError(PyObject *type, const char *text) {
    PyObject *message = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace");
    if (message == nullptr) return;  // MemoryError is set instead
    PyErr_SetObject(type, message);
    Py_DECREF(message);
}

void InstallExceptionTranslation() {
    // Registered first, so asked last: the translators of the module's own
    // exception types come before it.
    nb::register_exception_translator([](const std::exception_ptr &p, void *) {
        try {
            std::rethrow_exception(p);
        } catch (const std::bad_alloc &e) {
            SetPythonError(PyExc_MemoryError, e.what());
        } catch (const std::invalid_argument &e) {
            SetPythonError(PyExc_ValueError, e.what());
        } catch (const std::out_of_range &e) {
            SetPythonError(PyExc_IndexError, e.what());
        } catch (const std::overflow_error &e) {
            SetPythonError(PyExc_OverflowError, e.what());
        } catch (const std::bad_cast &) {
            // A Python value of another type than the one read (nanobind's
            // cast_error), told the same way whatever the C++ library.
            SetPythonError(PyExc_RuntimeError, "bad cast");
        } catch (const std::exception &e) {
            SetPythonError(PyExc_RuntimeError, e.what());
        }
    });
}

}  // namespace vantrel
