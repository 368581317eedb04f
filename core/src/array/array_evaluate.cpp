/*
 * Turns an array of polynomials into a new array of the same shape, holding either numbers or
 * polynomials. The polynomial forms share MapElements, while the numeric one runs its own loop
 * because its result holds doubles. Each element's allocator is compared with the one behind the
 * values or table just before that element is used, so an empty array gets no comparison.
 */
#include "libzel/array/array_evaluate.hpp"

#include <algorithm>

#include "libzel/poly/evaluate.hpp"
#include "libzel/poly/values.hpp"

namespace libzel {
namespace {

// A new array of `array`'s shape whose element k is f(element k) in row-major order.
template <typename F>
PolyArray MapElements(const PolyArray &array, F &&f) {
    PolyArray result = CreatePolyArray(array.shape());
    // The bare pointer relies on the fresh result being contiguous and row-major, whatever strides
    // `array` has.
    Poly *out = result.data();
    for (const Poly &p : array) *out++ = f(p);
    return result;
}

}  // namespace

NumericArray<double> EvaluatePolyArray(const PolyArray &array, const Values &values,
                                       std::optional<double> default_value) {
    NumericArray<double> result(array.shape());
    double *out = result.data();
    for (const Poly &p : array) {
        // Checked per element, since each polynomial carries its own allocator.
        CheckSameAllocator(values.allocator(), p.allocator());
        *out++ = default_value ? Evaluate(p, values, *default_value) : Evaluate(p, values);
    }
    return result;
}

PolyArray PartialEvaluatePolyArray(const PolyArray &array, const Values &values) {
    return MapElements(array, [&](const Poly &p) {
        CheckSameAllocator(values.allocator(), p.allocator());
        return PartialEvaluate(p, values);
    });
}

PolyArray SubstitutePolyArray(const PolyArray &array, const ValueTable &table,
                              const std::shared_ptr<VariableAllocator> &allocator) {
    return MapElements(array, [&](const Poly &p) {
        CheckSameAllocator(allocator, p.allocator());
        return p.SubstituteValues(table);
    });
}

PolyArray SubstitutePolyArray(const PolyArray &array, const PolyTable &table,
                              const std::shared_ptr<VariableAllocator> &allocator) {
    return MapElements(array, [&](const Poly &p) {
        CheckSameAllocator(allocator, p.allocator());
        return Substitute(p, table);
    });
}

}  // namespace libzel
