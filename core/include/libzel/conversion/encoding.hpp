// Integer and Real variables replaced by degree-one polynomials over new
// Binary variables, each variable encoded once per conversion.
//
// Integer: lo + c_0 q_b + ... + c_(n-1) q_(b+n-1) with positive integer c_i
// summing to hi - lo, so the Binary assignments give exactly {lo .. hi}.
// Real: L + a_0 q_b + ... with random positive a_i summing to U - L, drawn
// from the process-wide generator (set_seed makes them repeatable).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "libzel/conversion/conversion_state.hpp"
#include "libzel/model/conversion_options.hpp"
#include "libzel/poly/substitute.hpp"

namespace libzel::detail {

// The number of Binary variables `method` (resolved, not Default) needs for
// the rounded bounds.
std::uint64_t NumEncodingVariables(double lo, double hi, IntegerEncodingMethod method);

// The encoding of one Integer variable with rounded bounds lo <= hi.
Poly EncodeInteger(double lo, double hi, IntegerEncodingMethod method,
                   const std::shared_ptr<VariableAllocator> &allocator);
Poly EncodeReal(double lower, double upper, RealEncodingMethod method,
                const std::shared_ptr<VariableAllocator> &allocator);

// Every combination of one term from each factor; the first factor varies
// fastest. Ends at once when a factor has no term.
class TermCombinations {
  public:
    explicit TermCombinations(const std::vector<const Poly *> &factors);
    bool AtEnd() const noexcept { return at_end_; }
    void Advance();
    // The current term of factor i.
    const Poly::Term &Term(std::size_t i) const { return *positions_[i]; }

  private:
    const std::vector<const Poly *> &factors_;
    std::vector<Poly::const_iterator> positions_;
    bool at_end_ = false;
};

// The rewrite of one polynomial: its encoded variables are issued from, and
// its result built on, `target`.
PolyValRefVariant IntegerToBinaryImpl(const PolyValRefVariant &holder, IntegerEncodingMethod method, PolyTable &table,
                                      const std::shared_ptr<VariableAllocator> &target);
PolyValRefVariant RealToBinaryImpl(const PolyValRefVariant &holder, RealEncodingMethod method, PolyTable &table,
                                   const std::shared_ptr<VariableAllocator> &target);

// The stages: every polynomial of the state rewritten, the encodings
// returned as a mapping body.
IntermediateMappingBody IntegerToBinary(ConversionState &state, IntegerEncodingMethod method);
IntermediateMappingBody RealToBinary(ConversionState &state, RealEncodingMethod method);

}  // namespace libzel::detail
