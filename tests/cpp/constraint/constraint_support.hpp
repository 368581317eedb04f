// Small builders shared by the constraint tests.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "../poly/poly_support.hpp"
#include "libzel/array/poly_array.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel::testing {

// The message f throws, or "" when it returns.
template <typename F>
std::string MessageOf(F f) {
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "";
}

// Three binary variables, ids 0 to 2.
struct Binaries {
    std::shared_ptr<VariableAllocator> allocator = MakeAllocator(std::vector<VariableType>(3, VariableType::Binary));
    Poly q0 = Var(allocator, 0), q1 = Var(allocator, 1), q2 = Var(allocator, 2);
};

// A one-dimensional array of the given elements.
inline PolyArray Row(const std::vector<Poly> &elements) {
    PolyArray array = CreatePolyArray(std::vector<std::size_t>{elements.size()});
    std::size_t k = 0;
    for (Poly &p : array) p = elements[k++];
    return array;
}

// An array of the given shape holding variables 0, 1, 2, ... in row-major order.
inline PolyArray Grid(const std::shared_ptr<VariableAllocator> &allocator, std::vector<std::size_t> shape) {
    PolyArray array = CreatePolyArray(shape);
    IndexType id = 0;
    for (Poly &p : array) p = Var(allocator, id++);
    return array;
}

}  // namespace libzel::testing
