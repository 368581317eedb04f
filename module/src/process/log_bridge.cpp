// Bridges from the core's log and warning channels into Python: the logger
// "vantrel" and the warnings module. Both decline on a thread that does not
// hold the interpreter lock, so the channel queues the message for later.
#include <Python.h>

#include <cstddef>
#include <string>

#include "libzel/process/log.hpp"
#include "registration.hpp"

namespace nb = nanobind;

namespace vantrel {
namespace {

// A strong reference held by a plain pointer: no static destructor may touch
// Python after the interpreter is gone. Released by the exit hook below.
PyObject *module_logger = nullptr;

bool IsTrue(nb::handle value) {
    const int truth = PyObject_IsTrue(value.ptr());
    if (truth < 0) throw nb::python_error();
    return truth != 0;
}

// Python's numbers for the levels.
int PythonLevel(libzel::LogLevel level) {
    switch (level) {
        case libzel::LogLevel::info: return 20;
        case libzel::LogLevel::warning: return 30;
        case libzel::LogLevel::error: return 40;
        case libzel::LogLevel::critical: return 50;
        default: return 10;
    }
}

// One handler's turn. A handler whose emit raises an Exception is reported
// through its own handleError, as logging's own handlers report theirs: the
// message may come out far from where it was made (a parallel_solve taking a
// job's result), and a broken handler must fail neither that call nor the
// handlers after it. What logging's handlers let through goes through here
// too: RecursionError, and what is no Exception (KeyboardInterrupt).
void HandleRecord(nb::handle handler, nb::handle record) {
    nb::object handled = nb::steal(PyObject_CallMethod(handler.ptr(), "handle", "O", record.ptr()));
    if (handled.is_valid()) return;
    PyObject *failure = PyErr_GetRaisedException();
    if (!PyErr_GivenExceptionMatches(failure, PyExc_Exception) ||
        PyErr_GivenExceptionMatches(failure, PyExc_RecursionError)) {
        PyErr_SetRaisedException(failure);
        throw nb::python_error();
    }
    // handleError reads the failure from sys.exception(), as in an except block.
    PyObject *outer = PyErr_GetHandledException();
    PyErr_SetHandledException(failure);
    nb::object reported = nb::steal(PyObject_CallMethod(handler.ptr(), "handleError", "O", record.ptr()));
    PyErr_SetHandledException(outer);
    Py_XDECREF(outer);
    Py_DECREF(failure);
    if (!reported.is_valid()) throw nb::python_error();
}

// Logger.callHandlers, with each handler's turn taken by HandleRecord.
void CallHandlers(nb::handle logger, nb::handle record) {
    nb::module_ logging = nb::module_::import_("logging");
    const int level = nb::cast<int>(record.attr("levelno"));
    std::size_t found = 0;
    nb::object current = nb::borrow(logger);
    while (current.is_valid() && !current.is_none()) {
        // A copy: a handler may add or remove handlers while it runs.
        for (nb::handle handler : nb::list(current.attr("handlers"))) {
            ++found;
            if (level >= nb::cast<int>(handler.attr("level"))) HandleRecord(handler, record);
        }
        if (!IsTrue(current.attr("propagate"))) break;
        current = current.attr("parent");
    }
    if (found != 0) return;
    nb::object last_resort = logging.attr("lastResort");
    if (!last_resort.is_none()) {
        if (level >= nb::cast<int>(last_resort.attr("level"))) HandleRecord(last_resort, record);
        return;
    }
    nb::object manager = logger.attr("manager");
    if (IsTrue(logging.attr("raiseExceptions")) && !IsTrue(manager.attr("emittedNoHandlerWarning"))) {
        nb::module_::import_("sys").attr("stderr").attr("write")(
            nb::str("No handlers could be found for logger \"{}\"\n").format(logger.attr("name")));
        manager.attr("emittedNoHandlerWarning") = true;
    }
}

// What logger.log(level, message) does, with the handlers called by CallHandlers.
void LogRecordToPython(nb::handle logger, int level, const std::string &message) {
    if (!IsTrue(logger.attr("isEnabledFor")(level))) return;
    nb::object file = nb::str("(unknown file)");
    nb::object line = nb::int_(0);
    nb::object function = nb::str("(unknown function)");
    nb::object stack = nb::none();
    try {
        nb::tuple caller = nb::cast<nb::tuple>(logger.attr("findCaller")(false, 1));
        file = caller[0];
        line = caller[1];
        function = caller[2];
        stack = caller[3];
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_ValueError)) throw;
    }
    // A message may quote a service's text: bytes that are no UTF-8 read as
    // U+FFFD rather than failing the call that logs it.
    nb::object text = nb::steal(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
    if (!text.is_valid()) throw nb::python_error();
    nb::object record = logger.attr("makeRecord")(logger.attr("name"), level, file, line, text, nb::tuple(),
                                                  nb::none(), function, nb::none(), stack);
    if (IsTrue(logger.attr("disabled"))) return;
    nb::object kept = logger.attr("filter")(record);
    if (!IsTrue(kept)) return;
    const int replaced = PyObject_IsInstance(kept.ptr(), nb::module_::import_("logging").attr("LogRecord").ptr());
    if (replaced < 0) throw nb::python_error();
    if (replaced != 0) record = kept;
    CallHandlers(logger, record);
}

bool LogToPython(libzel::LogLevel level, std::string message) {
    if (!PyGILState_Check() || module_logger == nullptr) return false;
    LogRecordToPython(module_logger, PythonLevel(level), message);
    return true;
}

// A warning that a filter turns into an error leaves as that error, with its
// own class and text.
bool WarnToPython(libzel::WarnCategory category, std::string message) {
    if (!PyGILState_Check()) return false;
    PyObject *cls = PyExc_Warning;
    switch (category) {
        case libzel::WarnCategory::deprecation: cls = PyExc_DeprecationWarning; break;
        case libzel::WarnCategory::future: cls = PyExc_FutureWarning; break;
        case libzel::WarnCategory::pending_deprecation: cls = PyExc_PendingDeprecationWarning; break;
        default: break;
    }
    if (PyErr_WarnEx(cls, message.c_str(), 1) < 0) throw nb::python_error();
    return true;
}

// Runs while the interpreter is still alive at exit: later messages (from
// threads that outlive the interpreter) go to the standard streams again.
void ReleaseLogger() {
    libzel::LoggingOutput = libzel::DefaultLogSink;
    libzel::WarningOutput = libzel::DefaultWarningSink;
    Py_CLEAR(module_logger);
}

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

    nb::module_::import_("atexit").attr("register")(nb::cpp_function(&ReleaseLogger));

    libzel::WarningOutput = WarnToPython;
    libzel::LoggingOutput = LogToPython;
}

}  // namespace vantrel
