// Setup shared by the C++ benchmark programs.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "libzel/poly/poly.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "libzel/process/settings.hpp"

namespace bench {

// n variables of one type, named name_0, name_1, ...
inline std::shared_ptr<libzel::VariableAllocator> Variables(libzel::VariableType type, const char *name,
                                                            std::uint64_t n) {
    auto allocator = std::make_shared<libzel::VariableAllocator>();
    const std::uint64_t shape[] = {n};
    allocator->AllocateArray(type, name, shape);
    return allocator;
}

// A map-form polynomial of the given terms.
inline libzel::Poly FromTerms(const std::shared_ptr<libzel::VariableAllocator> &allocator,
                              std::vector<libzel::Poly::Term> terms) {
    libzel::Poly p(allocator, 0.0);
    p.AddTerms(std::move(terms));
    return p;
}

// `count` distinct quadratic terms over `variables` variables, with
// coefficients drawn from [-1, 1) by a fixed seed.
inline std::vector<libzel::Poly::Term> SparseQuadraticTerms(std::uint64_t count, std::uint32_t variables) {
    std::mt19937_64 rng(2);
    std::uniform_real_distribution<double> coefficient(-1.0, 1.0);
    std::vector<libzel::Poly::Term> terms;
    terms.reserve(count);
    for (std::uint64_t k = 0; k < count; ++k) {
        const auto i = static_cast<std::uint32_t>(k % variables);
        const auto j = static_cast<std::uint32_t>(variables - 1 - k / variables);
        terms.emplace_back(i < j ? libzel::Symbols{i, j} : libzel::Symbols{j, i}, coefficient(rng));
    }
    return terms;
}

// Sets the thread limit for one benchmark and restores it after.
class Threads {
  public:
    explicit Threads(std::int64_t n) { libzel::SetNumThreads(static_cast<std::uint32_t>(n)); }
    ~Threads() { libzel::SetNumThreads(0); }
};

}  // namespace bench
