// Arrays of constants and a dense row-major reference for the array tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "libzel/array/poly_array.hpp"

namespace libzel::testing {

inline Poly Constant(double x) {
    Poly p;
    p += x;
    return p;
}

// The obvious model: a shape and its values in row-major order.
struct Dense {
    std::vector<std::size_t> shape;
    std::vector<double> values;

    double At(const std::vector<std::size_t> &index) const {
        std::size_t flat = 0;
        for (std::size_t k = 0; k < shape.size(); ++k) flat = flat * shape[k] + index[k];
        return values[flat];
    }
};

// 1, 2, 3, ... in row-major order.
inline Dense Counting(std::vector<std::size_t> shape) {
    std::size_t n = 1;
    for (std::size_t e : shape) n *= e;
    Dense d{std::move(shape), {}};
    for (std::size_t i = 0; i < n; ++i) d.values.push_back(static_cast<double>(i + 1));
    return d;
}

inline PolyArray ToArray(const Dense &d) {
    PolyArray a = CreatePolyArray(d.shape);
    Poly *out = a.data();
    for (double x : d.values) *out++ = Constant(x);
    return a;
}

// The array read back through its own row-major iterator.
inline Dense ToDense(const PolyArray &a) {
    Dense d{a.shape(), {}};
    for (const Poly &p : a) d.values.push_back(static_cast<double>(p));
    return d;
}

// Every multi-index of a shape in row-major order.
inline std::vector<std::vector<std::size_t>> Indices(const std::vector<std::size_t> &shape) {
    std::vector<std::vector<std::size_t>> all;
    std::size_t n = 1;
    for (std::size_t e : shape) n *= e;
    for (std::size_t flat = 0; flat < n; ++flat) {
        std::vector<std::size_t> index(shape.size());
        std::size_t rest = flat;
        for (std::size_t k = shape.size(); k-- > 0;) {
            index[k] = rest % shape[k];
            rest /= shape[k];
        }
        all.push_back(index);
    }
    return all;
}

inline void ExpectSame(const Dense &expected, const PolyArray &actual) {
    const Dense got = ToDense(actual);
    EXPECT_EQ(got.shape, expected.shape);
    EXPECT_EQ(got.values, expected.values);
}

}  // namespace libzel::testing
