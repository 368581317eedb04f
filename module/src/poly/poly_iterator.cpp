// Term iteration: Poly.Iterator yields (variables, coefficient) pairs.
#include <Python.h>

#include <memory>
#include <utility>

#include "libzel/poly/variable_allocator.hpp"
#include "poly/poly_bindings.hpp"
#include "poly/poly_docs.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::Poly;

// Walks a snapshot taken by iter(), so changing the polynomial inside the
// loop neither disturbs nor invalidates the iteration. The snapshot shares
// the sparse form; a term table is copied.
struct PolyTermIterator {
    std::shared_ptr<const Poly> snapshot;
    Poly::const_iterator current;
    Poly::const_iterator end;
    std::shared_ptr<libzel::VariableAllocator> allocator;
};

PolyTermIterator Iterate(const Poly &p) {
    auto snapshot = std::make_shared<const Poly>(p);
    return {snapshot, snapshot->begin(), snapshot->end(), p.allocator()};
}

using Term = nb::typed<nb::tuple, nb::typed<nb::tuple, Poly, nb::ellipsis>, double>;

Term Next(PolyTermIterator &it) {
    if (it.current == it.end) throw nb::stop_iteration();
    const auto &[key, coefficient] = *it.current;
    nb::tuple variables = nb::steal<nb::tuple>(PyTuple_New(key.size()));
    if (!variables.is_valid()) throw nb::python_error();
    for (std::uint32_t i = 0; i < key.size(); ++i) {
        nb::object v = nb::cast(Poly(it.allocator, libzel::Symbols{key[i]}));
        PyTuple_SET_ITEM(variables.ptr(), i, v.release().ptr());
    }
    nb::object c = nb::float_(coefficient);
    ++it.current;
    PyObject *pair = PyTuple_Pack(2, variables.ptr(), c.ptr());
    if (!pair) throw nb::python_error();
    return nb::steal<Term>(pair);
}

}  // namespace

void BindPolyIteration(PolyClass &cls) {
    nb::class_<PolyTermIterator>(cls, "Iterator", "")
        .def("__iter__", [](nb::typed<nb::object, PolyTermIterator> self) { return self; })
        .def("__next__", &Next);
    cls.def("__iter__", &Iterate, nb::keep_alive<0, 1>(), doc(poly_docs.iter));
}

}  // namespace vantrel::detail
