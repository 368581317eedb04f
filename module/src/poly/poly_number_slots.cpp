// The short road of `Poly op number`: the number slots of the Poly type
// compute a Poly of the class itself with a plain float or int at once, and
// call the bound methods (and so their overload dispatch) for everything
// else, in the order the interpreter's own slots would. The results are
// those of the overloads: the number is read by the same rule, and every
// failure, even an exhausted heap, leaves the operation to the methods,
// which raise as they always did.
// Poly's instances are pooled (register_poly.cpp), so a loop of such
// operations reuses its objects.
#include <Python.h>

#include <new>
#include <utility>

#include "libzel/poly/poly_arithmetic.hpp"
#include "operators/operand.hpp"
#include "poly/poly_bindings.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::Poly;

PyTypeObject *poly_type = nullptr;

// A Python float or int as such (no subclass, so neither bool nor a NumPy
// scalar), read as the overloads read it: an int as int.__float__ gives it,
// without making the float object; one past a double's range is not read.
bool LoadPlainNumber(PyObject *o, double &out) noexcept {
    if (PyFloat_CheckExact(o)) {
        out = PyFloat_AS_DOUBLE(o);
        return true;
    }
    if (!PyLong_CheckExact(o)) return false;
    const double value = PyLong_AsDouble(o);
    if (value == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    out = value;
    return true;
}

// A ready instance of Poly itself, not of a subclass.
const Poly *PlainPoly(PyObject *o) noexcept {
    if (Py_TYPE(o) != poly_type || !nb::inst_ready(o)) return nullptr;
    return nb::inst_ptr<Poly>(o);
}

Poly AddNumber(const Poly &p, double x) { return p + x; }
Poly SubtractNumber(const Poly &p, double x) { return p + -x; }
Poly SubtractFromNumber(const Poly &p, double x) {
    Poly difference = -p;
    difference += x;
    return difference;
}
Poly MultiplyByNumber(const Poly &p, double x) {
    Poly product(p);
    product *= x;
    return product;
}
Poly DivideByNumber(const Poly &p, double x) { return p / x; }

// type(self).<name>(self, arg) as the interpreter calls a special method:
// looked up on the type, NotImplemented when there is none.
PyObject *CallSpecial(PyObject *self, PyObject *name, PyObject *arg) noexcept {
    PyObject *function = _PyType_Lookup(Py_TYPE(self), name);
    if (!function) Py_RETURN_NOTIMPLEMENTED;
    Py_INCREF(function);
    PyObject *result = nullptr;
    if (PyType_HasFeature(Py_TYPE(function), Py_TPFLAGS_METHOD_DESCRIPTOR)) {
        PyObject *args[2] = {self, arg};
        result = PyObject_Vectorcall(function, args, 2, nullptr);
    } else if (descrgetfunc get = Py_TYPE(function)->tp_descr_get) {
        PyObject *bound = get(function, self, reinterpret_cast<PyObject *>(Py_TYPE(self)));
        if (bound) result = PyObject_CallOneArg(bound, arg);
        Py_XDECREF(bound);
    } else {
        result = PyObject_CallOneArg(function, arg);
    }
    Py_DECREF(function);
    return result;
}

// One number slot: `Forward` for poly op number, `Reflected` (may be null)
// for number op poly. Any other pair takes the interpreter's own road for a
// class that defines the operator's methods: self's method when self's class
// has this slot, else the other operand's reflected method.
template <Poly (*Forward)(const Poly &, double), Poly (*Reflected)(const Poly &, double)>
struct NumberSlot {
    static inline PyObject *name = nullptr;
    static inline PyObject *reflected_name = nullptr;
    static inline binaryfunc PyNumberMethods::*slot = nullptr;

    static PyObject *Call(PyObject *a, PyObject *b) noexcept {
        double x = 0.0;
        try {
            if (const Poly *p = PlainPoly(a); p && LoadPlainNumber(b, x)) return Give(Forward(*p, x));
            if constexpr (Reflected != nullptr) {
                if (const Poly *p = PlainPoly(b); p && LoadPlainNumber(a, x)) return Give(Reflected(*p, x));
            }
        } catch (...) {
            PyErr_Clear();
        }
        if (HasThisSlot(a)) return CallSpecial(a, name, b);
        if (Py_TYPE(a) != Py_TYPE(b) && HasThisSlot(b)) return CallSpecial(b, reflected_name, a);
        Py_RETURN_NOTIMPLEMENTED;
    }

    static bool HasThisSlot(PyObject *o) noexcept {
        PyNumberMethods *number = Py_TYPE(o)->tp_as_number;
        return number != nullptr && number->*slot == &Call;
    }

    // A new Poly object holding `value`: a pooled instance when there is one.
    static PyObject *Give(Poly &&value) {
        nb::object result = nb::inst_alloc(reinterpret_cast<PyObject *>(poly_type));
        new (nb::inst_ptr<Poly>(result)) Poly(std::move(value));
        nb::inst_mark_ready(result);
        return result.release().ptr();
    }

    static void Install(PyNumberMethods &number, binaryfunc PyNumberMethods::*member, const char *method,
                        const char *reflected_method) {
        name = PyUnicode_InternFromString(method);
        reflected_name = PyUnicode_InternFromString(reflected_method);
        if (!name || !reflected_name) throw nb::python_error();
        slot = member;
        number.*member = &Call;
    }
};

}  // namespace

void InstallPolyNumberSlots(PolyClass &cls) {
    poly_type = reinterpret_cast<PyTypeObject *>(cls.ptr());
    PyNumberMethods &number = reinterpret_cast<PyHeapTypeObject *>(cls.ptr())->as_number;
    NumberSlot<&AddNumber, &AddNumber>::Install(number, &PyNumberMethods::nb_add, "__add__", "__radd__");
    NumberSlot<&SubtractNumber, &SubtractFromNumber>::Install(number, &PyNumberMethods::nb_subtract, "__sub__",
                                                              "__rsub__");
    NumberSlot<&MultiplyByNumber, &MultiplyByNumber>::Install(number, &PyNumberMethods::nb_multiply, "__mul__",
                                                              "__rmul__");
    NumberSlot<&DivideByNumber, nullptr>::Install(number, &PyNumberMethods::nb_true_divide, "__truediv__",
                                                  "__rtruediv__");
    PyType_Modified(poly_type);
}

}  // namespace vantrel::detail
