#include "solve/custom_client.hpp"

#include <Python.h>
#include <datetime.h>
#include <nanobind/stl/shared_ptr.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string_view>

#include "libzel/constraint/constraint_list.hpp"
#include "libzel/format.hpp"
#include "libzel/process/log.hpp"
#include "libzel/utf8.hpp"
#include "process/python_interruption.hpp"
#include "result/timedelta.hpp"

namespace nb = nanobind;

namespace vantrel::detail {

using libzel::CustomClientResultWrapper;
using libzel::Format;
using libzel::Milliseconds;

namespace {

void ImportDateTime() {
    if (PyDateTimeAPI == nullptr) {
        PyDateTime_IMPORT;
        if (PyDateTimeAPI == nullptr) throw nb::python_error();
    }
}

// str and bytes are sequences to Python, never to the protocol.
bool IsSequenceObject(PyObject *object) {
    return PySequence_Check(object) && !PyUnicode_Check(object) && !PyBytes_Check(object);
}

// An item or sequence that fails to convert refuses the value; an
// interruption (KeyboardInterrupt, SystemExit: no Exception) raised by the
// Python code that the conversion ran ends the call as it came.
void ClearConversionError() {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) throw nb::python_error();
    PyErr_Clear();
}

// The items as a tuple: a tuple as it is, a list or another sequence copied;
// none when the object is no sequence. Reading the items may run Python code
// (__float__, __len__, __getitem__) that changes a list or drops its items,
// so only a tuple's items are safe to walk.
std::optional<nb::object> AsTuple(nb::handle object) {
    if (!IsSequenceObject(object.ptr())) return std::nullopt;
    if (PyTuple_Check(object.ptr())) return nb::borrow(object);
    PyObject *tuple = PySequence_Tuple(object.ptr());
    if (!tuple) {
        ClearConversionError();
        return std::nullopt;
    }
    return nb::steal(tuple);
}

// Whether reading every item as a float runs no Python code: each is an exact
// float or int, whose conversions are the interpreter's own.
bool HoldsPlainNumbers(PyObject *list) {
    const Py_ssize_t size = PyList_GET_SIZE(list);
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject *item = PyList_GET_ITEM(list, i);
        if (!PyFloat_CheckExact(item) && !PyLong_CheckExact(item)) return false;
    }
    return true;
}

// The numbers of one answer; none when an item does not convert to float.
// A list of plain numbers is read in place, saving the copy of long answers.
std::optional<std::vector<double>> ReadNumbers(nb::handle object) {
    std::optional<nb::object> sequence;
    if (PyList_Check(object.ptr()) && HoldsPlainNumbers(object.ptr())) {
        sequence = nb::borrow(object);
    } else {
        sequence = AsTuple(object);
    }
    if (!sequence) return std::nullopt;
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(sequence->ptr());
    PyObject **items = PySequence_Fast_ITEMS(sequence->ptr());
    std::vector<double> numbers(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
        double value = PyFloat_CheckExact(items[i]) ? PyFloat_AS_DOUBLE(items[i]) : PyFloat_AsDouble(items[i]);
        if (value == -1.0 && PyErr_Occurred()) {
            ClearConversionError();
            return std::nullopt;
        }
        numbers[static_cast<std::size_t>(i)] = value;
    }
    return numbers;
}

// `_solutions` into the wrapper; false when anything is refused.
bool ReadSolutions(nb::handle object, CustomClientResultWrapper &out) {
    auto sequence = AsTuple(object);
    if (!sequence) return false;
    const Py_ssize_t size = PyTuple_GET_SIZE(sequence->ptr());
    out.values.reserve(static_cast<std::size_t>(size));
    out.times.reserve(static_cast<std::size_t>(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
        auto pair = AsTuple(PyTuple_GET_ITEM(sequence->ptr(), i));
        if (!pair || PyTuple_GET_SIZE(pair->ptr()) != 2) return false;
        auto numbers = ReadNumbers(PyTuple_GET_ITEM(pair->ptr(), 0));
        auto time = ReadTime(PyTuple_GET_ITEM(pair->ptr(), 1));
        if (!numbers || !time) return false;
        out.values.push_back(std::move(*numbers));
        out.times.push_back(*time);
    }
    return true;
}

std::string ReturnTypeMessage(nb::handle object, std::string_view member, std::string_view type) {
    return Format("the return type of {}.{}() must be {}", GetClassQualname(object), member, type);
}

Milliseconds ReadReportedTime(nb::handle returned, const char *member) {
    const std::string message = ReturnTypeMessage(returned, member, "datetime.timedelta");
    const nb::object value = nb::getattr(returned, member);
    auto time = ReadTime(value);
    if (!time) throw CustomClientTypeError(message);
    return *time;
}

}  // namespace

std::string GetClassQualname(nb::handle object) {
    const nb::object type = nb::getattr(object, "__class__");
    const nb::object name = nb::getattr(type, "__qualname__");
    // A name may hold lone surrogates, which have no UTF-8 form: an escaped
    // byte is read as that byte, as a path is, any other surrogate as its own
    // bytes; what is not UTF-8 then shows as U+FFFD.
    nb::object bytes = nb::steal(PyUnicode_AsEncodedString(name.ptr(), "utf-8", "surrogateescape"));
    if (!bytes.is_valid()) {
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw nb::python_error();
        PyErr_Clear();
        bytes = nb::steal(PyUnicode_AsEncodedString(name.ptr(), "utf-8", "surrogatepass"));
        if (!bytes.is_valid()) throw nb::python_error();
    }
    return libzel::detail::ReplaceBrokenUtf8(
        std::string_view(PyBytes_AS_STRING(bytes.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr()))));
}

std::optional<Milliseconds> ReadTime(nb::handle value) {
    ImportDateTime();
    PyObject *object = value.ptr();
    if (PyDelta_Check(object)) return Milliseconds(TimedeltaMicroseconds(object) / 1000.0);
    if (PyFloat_Check(object)) return Milliseconds(PyFloat_AsDouble(object) * 1000.0);
    return std::nullopt;
}

nb::object CallClientSolve(nb::handle client, const libzel::Model &intermediate, bool dry_run) {
    const nb::object objective = nb::cast(libzel::Poly(*intermediate.objective()), nb::rv_policy::move);
    const nb::object constraints = nb::cast(libzel::ConstraintList(intermediate.constraints()), nb::rv_policy::move);
    return client.attr("solve")(objective, constraints, nb::handle(dry_run ? Py_True : Py_False));
}

std::shared_ptr<CustomClientResultWrapper> ReadClientResult(nb::object returned, Milliseconds &response,
                                                            Milliseconds &execution) {
    auto wrapper = std::make_shared<CustomClientResultWrapper>();
    const std::string message =
        ReturnTypeMessage(returned, "_solutions", "list[tuple[list[float], datetime.timedelta]]");
    const nb::object solutions = nb::getattr(returned, "_solutions");
    if (!ReadSolutions(solutions, *wrapper)) throw CustomClientTypeError(message);
    response = ReadReportedTime(returned, "_response_time");
    execution = ReadReportedTime(returned, "_execution_time");
    wrapper->result = std::move(returned);
    return wrapper;
}

void FitAnswers(std::vector<std::vector<double>> &answers, std::uint32_t n) {
    for (auto &answer : answers) {
        if (answer.size() > n) {
            libzel::Warn(Format(
                "the length of values array in response too large; expected length is <= {}, actual {}", n,
                answer.size()));
        }
        answer.resize(n, std::numeric_limits<double>::quiet_NaN());
    }
}

}  // namespace vantrel::detail

namespace libzel {

AcceptableDegrees CustomClientWrapper::GetAcceptableDegrees() const {
    const std::string message =
        Format("the return type of {}.Degrees() must be vantrel.AcceptableDegrees",
               vantrel::detail::GetClassQualname(client_));
    nb::object degrees;
    try {
        degrees = client_.attr("acceptable_degrees");
    } catch (nb::python_error &error) {
        // Ctrl+C while the property runs ends parallel_solve as Ctrl+C does.
        vantrel::RethrowClientError(error);
    }
    if (!nb::isinstance<AcceptableDegrees>(degrees)) throw vantrel::detail::CustomClientTypeError(message);
    return nb::cast<AcceptableDegrees>(degrees);
}

}  // namespace libzel
