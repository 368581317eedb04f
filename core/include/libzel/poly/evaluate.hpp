// The value of a polynomial for given values of its variables.
//
// Every evaluation goes through one term walk over a value source, which
// checks each value it hands out against its variable's kind and bounds: a
// value that does not fit warns "Substituting variable {} with {} is out of
// bounds." and is used unchanged. Nothing is refused or clamped.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <unordered_set>

#include "libzel/poly/id_map.hpp"
#include "libzel/poly/symbols.hpp"

namespace libzel {

class Poly;
class Values;
class VariableAllocator;

namespace detail {

// A borrowed callable `double(IndexType)`; lives no longer than the call.
class ValueSourceRef {
  public:
    template <typename F>
    ValueSourceRef(const F &f) noexcept  // NOLINT(google-explicit-constructor)
        : object_(&f), call_([](const void *o, IndexType id) { return (*static_cast<const F *>(o))(id); }) {}

    double operator()(IndexType id) const { return call_(object_, id); }

  private:
    const void *object_;
    double (*call_)(const void *, IndexType);
};

// Values by id as a `Values` holds them: a NaN entry, or an id past the end,
// has no value and takes the default or else the variable's fallback; an
// infinite entry is the value.
struct ByIdValueSource {
    std::span<const double> table;
    const Poly *poly;
    std::optional<double> default_value;

    double operator()(IndexType id) const;
};

using WarnedSet = std::unordered_set<IndexType>;

// Warns once per id and set.
void WarnSubstitutionOutOfBounds(WarnedSet &warned, const Poly &poly, IndexType id, double value);

// Warns at every call.
void WarnOutOfBounds(const Poly &poly, IndexType id, double value);

}  // namespace detail

double Evaluate(const Poly &poly, detail::ValueSourceRef source);
double Evaluate(const Poly &poly, const Values &values);
double Evaluate(const Poly &poly, const Values &values, double default_value);

// The value under a table that must hold every variable of `poly`: a missing
// or NaN entry throws std::invalid_argument "Variable {} is not found in the
// map".
double EvaluateWithLookup(const Poly &poly, const ValueTable &table);

// Replaces every variable that has a value; the others stay.
Poly PartialEvaluate(const Poly &poly, const Values &values);

// std::invalid_argument (the allocator mismatch) when both are set and differ.
void CheckSameAllocator(const std::shared_ptr<VariableAllocator> &a, const std::shared_ptr<VariableAllocator> &b);

}  // namespace libzel
