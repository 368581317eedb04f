// Shape tests, the dictionary form and the hash of Poly.
#include <Python.h>

#include <algorithm>
#include <bit>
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
// that names it, so a large dict holds one int per variable, not per id. The
// ints are found by hashing their ids, so the table grows with the variables
// met and never with the largest id: a one-term polynomial of a late
// variable costs what one of an early one does.
class IdInts {
  public:
    // `expected`: about how many distinct variables the keys name.
    explicit IdInts(std::size_t expected) {
        std::size_t capacity = kMinCapacity;
        while (capacity < 2 * expected) capacity *= 2;
        Resize(capacity);
    }
    IdInts(const IdInts &) = delete;
    IdInts &operator=(const IdInts &) = delete;
    ~IdInts() {
        for (const Slot &slot : slots_) Py_XDECREF(slot.id_int);
    }

    // A new reference to the int of `id`.
    PyObject *Get(libzel::IndexType id) {
        // Keys in sorted order repeat their first id from one term to the next.
        if (last_ != nullptr && last_id_ == id) return Shared(last_);
        std::size_t i = Home(id);
        while (slots_[i].id_int != nullptr && slots_[i].id != id) i = (i + 1) & mask_;
        if (slots_[i].id_int == nullptr) {
            PyObject *made = PyLong_FromUnsignedLong(id);
            if (made == nullptr) throw nb::python_error();
            slots_[i] = Slot{id, made};
            last_id_ = id;
            last_ = made;
            // Kept at most half full, so a probe ends soon on an empty slot.
            if (2 * ++count_ > slots_.size()) Resize(2 * slots_.size());
            return Shared(made);
        }
        last_id_ = id;
        last_ = slots_[i].id_int;
        return Shared(last_);
    }

  private:
    struct Slot {
        libzel::IndexType id = 0;
        PyObject *id_int = nullptr;  // null: an empty slot
    };
    static constexpr std::size_t kMinCapacity = 16;

    static PyObject *Shared(PyObject *id_int) {
        Py_INCREF(id_int);
        return id_int;
    }

    // Fibonacci hashing: the top bits of the id times 2^64 / phi.
    std::size_t Home(libzel::IndexType id) const noexcept {
        return static_cast<std::size_t>((std::uint64_t{id} * 0x9E3779B97F4A7C15ull) >> shift_);
    }

    // Rehashes into `capacity` slots, a power of two.
    void Resize(std::size_t capacity) {
        std::vector<Slot> old(capacity);
        old.swap(slots_);
        mask_ = capacity - 1;
        shift_ = 64 - std::countr_zero(capacity);
        for (const Slot &slot : old) {
            if (slot.id_int == nullptr) continue;
            std::size_t i = Home(slot.id);
            while (slots_[i].id_int != nullptr) i = (i + 1) & mask_;
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    int shift_ = 64;
    std::size_t count_ = 0;
    libzel::IndexType last_id_ = 0;
    PyObject *last_ = nullptr;  // borrowed from its slot
};

Dict AsDict(const Poly &p) {
    PausedCollector paused;
    const auto &form = p.sparse_form();
    // A sparse form's keys name fewer variables than its none id and than
    // twice its terms; a table's, the table grows to.
    IdInts ints(form ? std::min<std::size_t>(form->none_id, 2 * p.size()) : 0);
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
