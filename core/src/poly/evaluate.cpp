/*
 * Replaces variables by numbers: evaluation folds a polynomial into one double, while partial
 * evaluation keeps the variables without a value and returns a smaller polynomial. The full
 * evaluations wrap their input as a source from id to value and meet in one core, which walks the
 * terms or, when its sparse form has enough entries, reads each variable once into an array. A
 * value outside a variable's bounds causes a warning but is still used.
 */
#include "libzel/poly/evaluate.hpp"

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "libzel/format.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/poly/quad_csr.hpp"
#include "libzel/poly/values.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "libzel/process/log.hpp"
#include "term_table.hpp"

namespace libzel {
namespace {

// Sums every term of a sparse form with each variable's value taken once, in
// ascending id order, before any product.
template <typename ValueStep>
double EvaluateSparsePerVariable(const detail::QuadCsr &form, ValueStep &&step) {
    // The slot at `none_id` stands for "no variable", so the arrays need one slot more than there
    // are ids.
    const std::uint32_t none = form.none_id;
    std::vector<std::uint8_t> used(std::size_t{none} + 1, 0);
    for (std::uint32_t c : form.col_ids) used[c] = 1;
    for (std::size_t row = 0; row < form.row_ids.size(); ++row) {
        // A row without entries must not mark its variable, since asking for a value no term needs
        // could throw or warn.
        if (form.row_offsets[row + 1] > form.row_offsets[row]) used[form.row_ids[row]] = 1;
    }
    // Cleared so that `step` is not called with an id that names no variable.
    used[none] = 0;
    std::vector<double> value(std::size_t{none} + 1, 0.0);
    for (std::uint32_t id = 0; id < none; ++id) {
        if (used[id]) value[id] = step(id);
    }
    // With 1 in this slot, lower-degree terms pass through the same product: an entry 2 in a row
    // of value 3 with no column variable adds 2 * 3 * 1 = 6.
    value[none] = 1.0;

    double sum = 0.0;
    for (std::size_t row = 0; row < form.row_ids.size(); ++row) {
        double h = value[form.row_ids[row]];
        for (std::uint64_t k = form.row_offsets[row]; k < form.row_offsets[row + 1]; ++k) {
            sum = sum + ((form.values[k] * h) * value[form.col_ids[k]]);
        }
    }
    return sum;
}

// An infinite entry is a value; only NaN marks a missing one.
bool HasValue(std::span<const double> table, IndexType id) { return id < table.size() && !std::isnan(table[id]); }

}  // namespace

// Zero is the fallback wherever the bounds of an Integer or Real admit it. Otherwise the upper
// bound is preferred if there is one: an Integer within 2 and 5.7 gives 5, and one with only a
// lower bound of 2.3 gives 3.
double VariableRecord::FallbackValue() const {
    switch (type) {
        case VariableType::Binary: return 0.0;
        case VariableType::Ising: return -1.0;
        case VariableType::Integer: {
            // Bounds exactly; a fractional one is no value the variable can
            // take and is rounded inward. One within the tolerance of an
            // integer is such a value and stays as it is.
            const auto down = [](double bound) { return IsNearInteger(bound) ? bound : std::floor(bound); };
            const auto up = [](double bound) { return IsNearInteger(bound) ? bound : std::ceil(bound); };
            if (lower_bound && *lower_bound > 0) return upper_bound ? down(*upper_bound) : up(*lower_bound);
            if (upper_bound && *upper_bound < 0) return down(*upper_bound);
            return 0.0;
        }
        case VariableType::Real:
            // Bounds count only past the zero tolerance.
            if (lower_bound && *lower_bound > kZeroTolerance) return upper_bound ? *upper_bound : *lower_bound;
            if (upper_bound && *upper_bound + kZeroTolerance < 0) return *upper_bound;
            return 0.0;
    }
    return 0.0;
}

namespace detail {

// The table comes first, then the caller's default, then the variable's own fallback. An id past
// the table's end and a NaN entry both count as missing.
double ByIdValueSource::operator()(IndexType id) const {
    if (HasValue(table, id)) return table[id];
    if (default_value) return *default_value;
    return poly->allocator()->record(id).FallbackValue();
}

void WarnOutOfBounds(const Poly &poly, IndexType id, double value) {
    Warn(Format("Substituting variable {} with {} is out of bounds.", poly.allocator()->GetName(id), value));
}

void WarnSubstitutionOutOfBounds(WarnedSet &warned, const Poly &poly, IndexType id, double value) {
    // `insert` reports false for an id already in the set, so each variable is warned about once
    // for as long as the caller keeps the set.
    if (!warned.insert(id).second) return;
    WarnOutOfBounds(poly, id, value);
}

}  // namespace detail

double Evaluate(const Poly &poly, detail::ValueSourceRef source) {
    detail::WarnedSet warned;
    auto step = [&](IndexType id) {
        double v = source(id);
        if (!poly.allocator()->record(id).IsValidValue(v)) detail::WarnSubstitutionOutOfBounds(warned, poly, id, v);
        return v;
    };

    const auto &form = poly.sparse_form();
    // The array pass costs a step per id, so it is taken only when the entries outnumber the ids:
    // 10 entries over 1000 ids go through the terms instead.
    if (form && form->values.size() > form->none_id) return EvaluateSparsePerVariable(*form, step);

    double sum = 0.0;
    for (const auto &[key, c] : poly) {
        double a = c;
        // A repeated id multiplies once per occurrence, which yields powers: coefficient 2 and key
        // {x, x} with x = 3 give 2 * 3 * 3 = 18. An empty key leaves the coefficient itself.
        for (IndexType id : key) a = a * step(id);
        sum = sum + a;
    }
    return sum;
}

double Evaluate(const Poly &poly, const Values &values) {
    detail::ByIdValueSource source{values.by_id(), &poly, std::nullopt};
    return Evaluate(poly, source);
}

double Evaluate(const Poly &poly, const Values &values, double default_value) {
    detail::ByIdValueSource source{values.by_id(), &poly, default_value};
    return Evaluate(poly, source);
}

double EvaluateWithLookup(const Poly &poly, const ValueTable &table) {
    auto lookup = [&](IndexType id) {
        auto it = table.find(id);
        // No fallback applies here: an absent id or a NaN throws, but only when a term asks for
        // that variable.
        if (it == table.end() || std::isnan(it->second))
            throw std::invalid_argument(Format("Variable {} is not found in the map", poly.allocator()->GetName(id)));
        return it->second;
    };
    return Evaluate(poly, lookup);
}

Poly PartialEvaluate(const Poly &poly, const Values &values) {
    std::span<const double> table = values.by_id();
    if (table.empty()) return poly;

    // The result shares the allocator, so the ids left in its keys keep their meaning.
    Poly result(poly.allocator(), 0.0);
    detail::PolyMapType &terms = result.Expression();
    std::vector<IndexType> rest;
    rest.reserve(Symbols::kInlineCapacity);
    // Terms whose remaining keys coincide are merged: 2 x y + 3 y with x = 4 first adds 8 y, then
    // 3 y, and ends as 11 y.
    for (const auto &[key, c] : poly) {
        double a = c;
        bool vanished = false;
        rest.clear();
        for (IndexType id : key) {
            if (!HasValue(table, id)) {
                rest.push_back(id);
                continue;
            }
            double v = table[id];
            // Checked before the `vanished` test, so the later factors of a vanished term still
            // warn. No set is kept here, so a variable warns again at each occurrence.
            if (!poly.allocator()->record(id).IsValidValue(v)) detail::WarnOutOfBounds(poly, id, v);
            // Once within the tolerance the term is gone, whatever factors follow.
            if (vanished) continue;
            // A value within the tolerance counts as exactly zero, so that a large coefficient
            // cannot lift the product back above it.
            a = IsWithinZeroTolerance(v) ? 0.0 : a * v;
            vanished = IsWithinZeroTolerance(a);
        }
        // `rest` keeps the key's ascending order.
        if (!vanished) detail::AddTermTo(terms, Symbols(rest.begin(), rest.end()), a);
    }
    return result;
}

void CheckSameAllocator(const std::shared_ptr<VariableAllocator> &a, const std::shared_ptr<VariableAllocator> &b) {
    // Allocators are compared by identity, not content, and a null one is compatible with any
    // other.
    if (a && b && a != b) detail::ThrowAllocatorMismatch();
}

}  // namespace libzel
