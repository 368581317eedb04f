// The __doc__ hook: `__doc__` of the module's bound functions, methods and
// bound methods is composed from the help-text records on every read, and
// property docs are composed once every class is bound.
//
// What this relies on (nanobind 3.1, CPython 3.11 to 3.13):
// 1. nanobind binds free functions and methods as instances of two function
//    types (nb_func, nb_method) that share one tp_getattro, and a method read
//    from an instance as a bound-method type whose `__func__` is the method.
//    The module is built with its own nanobind domain (NB_DOMAIN vantrel), so
//    these types are its own: no other nanobind extension's functions pass
//    through this hook.
// 2. nanobind's own `__doc__` of a function starts with one rendered
//    signature per overload and line, in the order of `__nb_signature__`,
//    whose entries are (signature, doc, defaults) with the doc as bound: the
//    key doc() handed out, or None.
// 3. The function types are heap types whose tp_getattro may be replaced
//    after creation; a getset descriptor put in their tp_dict is what
//    object.__getattribute__ (used by pydoc and inspect) finds, once
//    PyType_Modified drops the attribute cache.
// 4. Property docs are plain attributes of the property objects and can be
//    set once; they are found by walking the module's classes and submodules.
#include <Python.h>
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docstring/doc_records.hpp"
#include "libzel/doc/compose_doc.hpp"
#include "registration.hpp"

namespace nb = nanobind;

namespace vantrel {
namespace {

// nanobind's functions and methods share one attribute hook; bound methods have their own.
getattrofunc original_func_getattro = nullptr;
getattrofunc original_bound_getattro = nullptr;

bool IsDocName(PyObject *attr) {
    return PyUnicode_Check(attr) && PyUnicode_CompareWithASCIIString(attr, "__doc__") == 0;
}

// The composed text when the function has records, else nothing (nanobind's own text stands).
std::optional<std::string> ComposeFor(PyObject *func, bool property) {
    nb::object overloads = nb::steal(PyObject_GetAttrString(func, "__nb_signature__"));
    if (!overloads.is_valid()) {
        PyErr_Clear();
        return std::nullopt;
    }
    std::vector<const docstring *> records;
    bool any = false;
    for (nb::handle item : overloads) {
        nb::handle text = nb::borrow<nb::tuple>(item)[1];
        const docstring *rec = text.is_none() ? nullptr : detail::FindDocRecord(nb::cast<std::string_view>(text));
        any |= rec != nullptr;
        records.push_back(rec);
    }
    if (!any) return std::nullopt;

    // nanobind's own text starts with one rendered signature per overload and line.
    nb::str doc_name("__doc__");
    nb::object rendered = nb::steal(original_func_getattro(func, doc_name.ptr()));
    if (!rendered.is_valid()) throw nb::python_error();
    std::string_view text = nb::cast<std::string_view>(rendered);
    std::vector<libzel::DocOverload> items;
    for (auto *rec : records) {
        auto nl = text.find('\n');
        items.push_back({text.substr(0, nl), rec});
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    std::string name = nb::cast<std::string>(nb::handle(func).attr("__name__"));
    return libzel::ComposeDoc(items, name, property);
}

PyObject *DocOr(PyObject *func, PyObject *self, PyObject *attr, getattrofunc original) {
    if (IsDocName(attr)) {
        try {
            if (auto text = ComposeFor(func, false)) return nb::str(text->data(), text->size()).release().ptr();
        } catch (nb::python_error &e) {
            e.restore();
            return nullptr;
        } catch (const std::exception &e) {
            SetPythonError(PyExc_RuntimeError, e.what());
            return nullptr;
        }
    }
    return original(self, attr);
}

PyObject *FuncGetAttr(PyObject *self, PyObject *attr) { return DocOr(self, self, attr, original_func_getattro); }

PyObject *BoundGetAttr(PyObject *self, PyObject *attr) {
    if (!IsDocName(attr)) return original_bound_getattro(self, attr);
    nb::object func = nb::steal(PyObject_GetAttrString(self, "__func__"));
    if (!func.is_valid()) return nullptr;
    return DocOr(func.ptr(), self, attr, original_bound_getattro);
}

PyObject *FuncDoc(PyObject *self, void *) {
    nb::str name("__doc__");
    return FuncGetAttr(self, name.ptr());
}

PyObject *BoundDoc(PyObject *self, void *) {
    nb::str name("__doc__");
    return BoundGetAttr(self, name.ptr());
}

PyGetSetDef func_doc_getset{"__doc__", FuncDoc, nullptr, nullptr, nullptr};
PyGetSetDef bound_doc_getset{"__doc__", BoundDoc, nullptr, nullptr, nullptr};

// Both routes to __doc__: attribute access (the type's hook) and generic
// lookup through the type's descriptor (object.__getattribute__, as pydoc does).
void Hook(PyTypeObject *type, getattrofunc replacement, PyGetSetDef *getset) {
    type->tp_getattro = replacement;
    nb::object descr = nb::steal(PyDescr_NewGetSet(type, getset));
    if (!descr.is_valid() || PyDict_SetItemString(type->tp_dict, "__doc__", descr.ptr()) != 0)
        throw nb::python_error();
    PyType_Modified(type);
}

bool IsOwnModule(nb::handle value) {
    if (!PyModule_Check(value.ptr())) return false;
    const char *name = PyModule_GetName(value.ptr());
    if (!name) {
        PyErr_Clear();
        return false;
    }
    return std::string_view(name).substr(0, 7) == "vantrel";
}

void DocumentPropertiesOf(nb::handle scope, std::vector<PyObject *> &seen) {
    for (PyObject *s : seen)
        if (s == scope.ptr()) return;
    seen.push_back(scope.ptr());
    nb::object dict = nb::steal(PyObject_GetAttrString(scope.ptr(), "__dict__"));
    if (!dict.is_valid()) {
        PyErr_Clear();
        return;
    }
    nb::object items = nb::steal(PyMapping_Values(dict.ptr()));
    if (!items.is_valid()) throw nb::python_error();
    for (nb::handle value : items) {
        if (PyType_Check(value.ptr()) || IsOwnModule(value)) {
            DocumentPropertiesOf(value, seen);
        } else if (PyObject_TypeCheck(value.ptr(), &PyProperty_Type)) {
            nb::object prop_doc = value.attr("__doc__");
            if (!nb::isinstance<nb::str>(prop_doc) || !detail::FindDocRecord(nb::cast<std::string_view>(prop_doc))) continue;
            nb::object accessor = value.attr("fget");
            if (accessor.is_none()) accessor = value.attr("fset");
            if (auto text = ComposeFor(accessor.ptr(), true)) value.attr("__doc__") = nb::str(text->data(), text->size());
        }
    }
}

}  // namespace

void InstallDocComposer() {
    if (original_func_getattro) return;
    nb::object func = nb::cpp_function([] {});
    nb::object method = nb::cpp_function([](nb::handle) {}, nb::is_method());
    descrgetfunc bind = Py_TYPE(method.ptr())->tp_descr_get;
    nb::object bound = nb::steal(bind(method.ptr(), Py_None, nullptr));
    if (!bound.is_valid()) throw nb::python_error();

    original_func_getattro = Py_TYPE(func.ptr())->tp_getattro;
    original_bound_getattro = Py_TYPE(bound.ptr())->tp_getattro;
    Hook(Py_TYPE(func.ptr()), FuncGetAttr, &func_doc_getset);
    Hook(Py_TYPE(method.ptr()), FuncGetAttr, &func_doc_getset);
    Hook(Py_TYPE(bound.ptr()), BoundGetAttr, &bound_doc_getset);
}

void DocumentProperties(nb::handle scope) {
    std::vector<PyObject *> seen;
    DocumentPropertiesOf(scope, seen);
}

}  // namespace vantrel
