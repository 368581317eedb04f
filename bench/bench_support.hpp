// Setup shared by the C++ benchmark programs.
#pragma once

#include <cstdint>
#include <memory>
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

// Sets the thread limit for one benchmark and restores it after.
class Threads {
  public:
    explicit Threads(std::int64_t n) { libzel::SetNumThreads(static_cast<std::uint32_t>(n)); }
    ~Threads() { libzel::SetNumThreads(0); }
};

}  // namespace bench
