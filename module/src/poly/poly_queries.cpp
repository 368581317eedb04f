// Shape tests, the dictionary form and the hash of Poly.
#include <Python.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "libzel/poly/quad_csr.hpp"
#include "poly/poly_bindings.hpp"
#include "poly/poly_docs.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::Poly;

bool IsNumber(const Poly &p) { return p.size() == 0 || (p.size() == 1 && p.FrontTerm().first.empty()); }

// Whether no key holds more than `degree` ids; a sparse form holds degree two
// at most and keeps linear terms in its one none row.
bool DegreeAtMost(const Poly &p, std::uint32_t degree) {
    if (const auto &form = p.sparse_form()) return degree >= 2 || form->row_ids.size() == 1;
    for (const auto &[key, coefficient] : p.terms())
        if (key.size() > degree) return false;
    return true;
}

using Dict = nb::typed<nb::dict, nb::typed<nb::tuple, int, nb::ellipsis>, double>;

// Pauses the cyclic collector for one scope and restores its state on every
// exit. Millions of fresh key tuples would otherwise run it again and again,
// though tuples of ints cannot form a cycle.
class PausedCollector {
  public:
    PausedCollector() noexcept : was_enabled_(PyGC_Disable() != 0) {}
    PausedCollector(const PausedCollector &) = delete;
    PausedCollector &operator=(const PausedCollector &) = delete;
    ~PausedCollector() {
        if (was_enabled_) PyGC_Enable();
    }

  private:
    bool was_enabled_;
};

// One Python int per variable id, made on first use and shared by every key
// that names it, so a large dict holds one int per variable, not per id.
class IdInts {
  public:
    explicit IdInts(std::size_t expected) { ints_.reserve(expected); }
    IdInts(const IdInts &) = delete;
    IdInts &operator=(const IdInts &) = delete;
    ~IdInts() {
        for (PyObject *id : ints_) Py_XDECREF(id);
    }

    // A new reference to the int of `id`.
    PyObject *Get(libzel::IndexType id) {
        if (id >= ints_.size()) ints_.resize(std::size_t{id} + 1, nullptr);
        PyObject *&slot = ints_[id];
        if (slot == nullptr) {
            slot = PyLong_FromUnsignedLong(id);
            if (slot == nullptr) throw nb::python_error();
        }
        Py_INCREF(slot);
        return slot;
    }

  private:
    std::vector<PyObject *> ints_;
};

Dict AsDict(const Poly &p) {
    PausedCollector paused;
    const auto &form = p.sparse_form();
    IdInts ints(form ? form->none_id : 0);
    // Sized for the terms at once (CPython caps this at 2^17 slots, so only
    // a smaller dict is spared every growth step).
    nb::dict out = nb::steal<nb::dict>(_PyDict_NewPresized(static_cast<Py_ssize_t>(p.size())));
    if (!out.is_valid()) throw nb::python_error();
    for (const auto &[key, coefficient] : p) {
        nb::tuple ids = nb::steal<nb::tuple>(PyTuple_New(key.size()));
        if (!ids.is_valid()) throw nb::python_error();
        for (std::uint32_t i = 0; i < key.size(); ++i) PyTuple_SET_ITEM(ids.ptr(), i, ints.Get(key[i]));
        nb::float_ c(coefficient);
        if (PyDict_SetItem(out.ptr(), ids.ptr(), c.ptr()) != 0) throw nb::python_error();
    }
    return nb::cast<Dict>(out);
}

// Equal polynomials have the same keys (stored coefficients are never within
// the tolerance that == allows), so the hash uses the keys only, combined
// without regard to order. The allocator counts only for a polynomial with
// variables: constants of any allocator compare equal.
std::uint64_t HashOfKeys(const Poly &p) {
    libzel::SymbolsHash hash;
    std::uint64_t sum = 0;
    bool has_variables = false;
    for (const auto &[key, coefficient] : p) {
        sum += libzel::SymbolsHash::Mix(hash(key) + key.size());
        has_variables |= !key.empty();
    }
    if (has_variables) sum ^= libzel::SymbolsHash::Mix(reinterpret_cast<std::uintptr_t>(p.allocator().get()));
    return sum;
}

// A constant equals its number, so it hashes like that number as a float
// (and so like an equal int): {1: v}[Poly(1)] finds v. NaN, whose float hash
// changes with every object, keeps the key hash.
nb::int_ Hash(const Poly &p) {
    if (IsNumber(p)) {
        const double c = p.size() == 0 ? 0.0 : p.FrontTerm().second;
        if (!std::isnan(c)) return nb::int_(nb::hash(nb::float_(c)));
    }
    return nb::int_(HashOfKeys(p));
}

}  // namespace

void BindPolyQueries(PolyClass &cls) {
    const PolyDocs &d = poly_docs;
    cls.def("is_number", &IsNumber, doc(d.is_number));
    cls.def("is_variable", &Poly::IsVariable, doc(d.is_variable));
    cls.def("is_linear", [](const Poly &p) { return DegreeAtMost(p, 1); }, doc(d.is_linear));
    cls.def("is_quadratic", [](const Poly &p) { return DegreeAtMost(p, 2); }, doc(d.is_quadratic));
    cls.def("degree", &Poly::Degree, doc(d.degree));
    cls.def("as_dict", &AsDict, doc(d.as_dict));
    cls.def("asdict", &AsDict, doc(d.asdict));
    // Dicts keyed by single-variable polynomials need a hash that agrees with ==.
    cls.def("__hash__", &Hash);
}

}  // namespace vantrel::detail
