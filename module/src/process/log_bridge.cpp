// Bridges from the core's log and warning channels into Python: the logger
// "vantrel" and the warnings module. Both decline on a thread that does not
// hold the interpreter lock, so the channel queues the message for later.
#include <Python.h>

#include <atomic>
#include <exception>
#include <string>

#include "libzel/process/log.hpp"
#include "libzel/utf8.hpp"
#include "process/python_interruption.hpp"
#include "registration.hpp"

namespace nb = nanobind;

namespace vantrel {
namespace {

// A strong reference held by a plain pointer: no static destructor may touch
// Python after the interpreter is gone. Kept to the end (only a new import
// replaces it): an exit hook that Python runs after the module's may still
// log through it.
PyObject *module_logger = nullptr;

// Set by the exit hook: from then on the program exits.
std::atomic<bool> python_exiting{false};

// Whether a message handed over now is dropped: once the exit has begun, one
// that a thread without the interpreter lock hands over (no delivery would
// come for it); once the interpreter finalises, every one. A thread that
// holds the lock, as in an exit hook registered before the module's, still
// delivers until then.
bool PythonGone() noexcept {
    if (Py_IsFinalizing()) return true;
    return python_exiting.load(std::memory_order_acquire) && !PyGILState_Check();
}

// Raises the failure of the last Python call in C++. An error that is no
// Exception ends the delivery and the call at once.
[[noreturn]] void ThrowPythonError() {
    if (PyErr_ExceptionMatches(PyExc_Exception)) throw nb::python_error();
    throw PythonInterruption();
}

// The logger's method for each level.
const char *LoggerMethod(libzel::LogLevel level) {
    switch (level) {
        case libzel::LogLevel::info: return "info";
        case libzel::LogLevel::warning: return "warning";
        case libzel::LogLevel::error: return "error";
        case libzel::LogLevel::critical: return "critical";
        default: return "debug";
    }
}

// The logger's own method does the rest, as for any Python caller: a
// subclass or a replaced method is used, and a handler that raises fails
// the call with its error.
bool LogToPython(libzel::LogLevel level, std::string message) {
    if (PythonGone()) return true;
    if (!PyGILState_Check() || module_logger == nullptr) return false;
    // A message may quote a service's text: bytes that are no UTF-8 read as
    // U+FFFD rather than failing the call that logs it.
    const nb::object text =
        nb::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    if (!text.is_valid()) ThrowPythonError();
    const nb::object logged =
        nb::steal(PyObject_CallMethod(module_logger, LoggerMethod(level), "O", text.ptr()));
    if (!logged.is_valid()) ThrowPythonError();
    return true;
}

// A warning that a filter turns into an error leaves as that error, with its
// own class and text.
bool WarnToPython(libzel::WarnCategory category, std::string message) {
    if (PythonGone()) return true;
    if (!PyGILState_Check()) return false;
    PyObject *cls = PyExc_Warning;
    switch (category) {
        case libzel::WarnCategory::deprecation: cls = PyExc_DeprecationWarning; break;
        case libzel::WarnCategory::future: cls = PyExc_FutureWarning; break;
        case libzel::WarnCategory::pending_deprecation: cls = PyExc_PendingDeprecationWarning; break;
        default: break;
    }
    // A warning may quote a path: bytes that are no UTF-8 read as U+FFFD.
    if (PyErr_WarnEx(cls, libzel::detail::ReplaceBrokenUtf8(message).c_str(), 1) < 0) ThrowPythonError();
    return true;
}

// A handler's failure on a message whose call has ended has nobody to raise
// it to: Python reports it as it reports any error that nobody can receive.
// Called with the interpreter lock held (only a thread that holds it hands
// messages to the bridges).
void ReportUnclaimedFailure(const std::exception_ptr &failure) {
    if (PythonGone() || !PyGILState_Check()) return;
    try {
        std::rethrow_exception(failure);
    } catch (nb::python_error &error) {
        error.restore();
    } catch (const std::exception &error) {
        SetPythonError(PyExc_RuntimeError, error.what());
    } catch (...) {
        libzel::CaughtException();
        PyErr_SetString(PyExc_RuntimeError, "Unknown internal error occurred");
    }
    PyErr_FormatUnraisable("Exception ignored while delivering a vantrel message of a call that has ended");
}

// Runs while the interpreter is still alive at exit.
void BeginExit() { python_exiting.store(true, std::memory_order_release); }

}  // namespace

void InstallPythonLogging() {
    nb::module_ logging = nb::module_::import_("logging");
    nb::object logger = logging.attr("getLogger")("vantrel");
    logger.attr("setLevel")(logging.attr("INFO"));
    nb::object handler = logging.attr("StreamHandler")();
    nb::object formatter = logging.attr("Formatter")("%(asctime)s [%(name)s:%(levelname)s] %(message)s",
                                                     nb::arg("datefmt") = "%Y-%m-%d %H:%M:%S");
    handler.attr("setFormatter")(formatter);
    logger.attr("addHandler")(handler);

    PyObject *old = module_logger;
    module_logger = logger.release().ptr();
    Py_XDECREF(old);

    nb::module_::import_("atexit").attr("register")(nb::cpp_function(&BeginExit));

    libzel::UnclaimedFailureOutput = ReportUnclaimedFailure;
    libzel::WarningOutput = WarnToPython;
    libzel::LoggingOutput = LogToPython;
}

}  // namespace vantrel
