#include <Python.h>

#include <optional>
#include <utility>

#include "libzel/poly/poly.hpp"
#include "lookup/mapping_lookup.hpp"
#include "variable/variable.hpp"

namespace nb = nanobind;

namespace vantrel {
namespace {

struct KeyId {
    libzel::IndexType id;
    const std::shared_ptr<libzel::VariableAllocator> *allocator;
};

// The variable a key names, or nothing when the key is neither a Variable nor
// a polynomial (the reader then gives up).
std::optional<KeyId> ReadKey(nb::handle key) {
    if (nb::isinstance<VariableWrapper>(key)) {
        const auto &v = nb::cast<const VariableWrapper &>(key);
        return KeyId{v.id, &v.allocator};
    }
    if (nb::isinstance<libzel::Poly>(key)) {
        const auto &p = nb::cast<const libzel::Poly &>(key);
        if (!p.IsVariable()) throw nb::type_error("key must be a single variable");
        return KeyId{p.FrontTerm().first[0], &p.allocator()};
    }
    return std::nullopt;
}

// Python's own float conversion: ints, bools, NumPy scalars and objects with
// __float__ or __index__ pass; a str does not.
std::optional<double> ReadNumber(nb::handle value) {
    if (PyFloat_CheckExact(value.ptr())) return PyFloat_AS_DOUBLE(value.ptr());
    double v = PyFloat_AsDouble(value.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    return v;
}

// Calls read(id, value) for every item after checking its key; stops with
// false when a key or a value does not fit.
template <typename Record, typename Read>
std::optional<Record> ReadMapping(nb::handle mapping, Read read) {
    nb::object items = nb::steal(PyMapping_Items(mapping.ptr()));
    if (!items.is_valid()) throw nb::python_error();
    Record record;
    record.table.reserve(nb::len(items));
    bool first = true;
    for (nb::handle item : items) {
        // Owned: an item need not hold its key and value itself.
        nb::object key = item[0], value = item[1];
        std::optional<KeyId> k = ReadKey(key);
        if (!k) return std::nullopt;
        if (first) {
            record.allocator = *k->allocator;
            first = false;
        } else if (*k->allocator != record.allocator) {
            libzel::detail::ThrowAllocatorMismatch();
        }
        if (!read(record, k->id, value)) return std::nullopt;
    }
    return record;
}

}  // namespace

ValueLookup MappingToValueLookup(nb::handle mapping) {
    return ReadMapping<ValueTableRecord>(mapping, [](ValueTableRecord &r, libzel::IndexType id, nb::handle value) {
        std::optional<double> number;
        if (nb::isinstance<libzel::Poly>(value)) {
            // Only a polynomial without variables is a number.
            const auto &p = nb::cast<const libzel::Poly &>(value);
            if (p.size() == 0) {
                number = 0.0;
            } else if (p.size() == 1 && p.FrontTerm().first.empty()) {
                number = p.FrontTerm().second;
            }
        } else {
            number = ReadNumber(value);
        }
        if (!number) return false;
        auto [it, inserted] = r.table.try_emplace(id, *number);
        if (!inserted) it->second = *number;
        return true;
    });
}

PolyLookup MappingToPolyLookup(nb::handle mapping) {
    return ReadMapping<PolyTableRecord>(mapping, [](PolyTableRecord &r, libzel::IndexType id, nb::handle value) {
        if (nb::isinstance<libzel::Poly>(value)) {
            const auto &p = nb::cast<const libzel::Poly &>(value);
            auto [it, inserted] = r.table.try_emplace(id, p);
            if (!inserted) it->second = p;
            return true;
        }
        std::optional<double> number = ReadNumber(value);
        if (!number) return false;
        r.table.try_emplace(id, libzel::Poly(*number));
        return true;
    });
}

}  // namespace vantrel
