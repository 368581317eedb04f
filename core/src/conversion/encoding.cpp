/*
 * Replaces integer and real variables by sums of binary variables and multiplies out the products
 * they stand in. IntegerToBinary and RealToBinary run over the polynomials of the conversion state
 * with one table of encodings per stage, so a variable found in several polynomials is encoded
 * once, and they return that table as the record of what was replaced. For a polynomial,
 * EncodeImpl first has EncodeVariables add the missing table entries, then rewrites the terms by
 * lookup alone: degree two or less through ShortTermEncoder, higher degrees through
 * TermCombinations or a merged product walk.
 */
#include "libzel/conversion/encoding.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>
#include <string_view>

#include "libzel/format.hpp"
#include "libzel/poly/merged_product.hpp"
#include "libzel/poly/poly_builder.hpp"
#include "libzel/poly/quad_csr.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "libzel/process/settings.hpp"

namespace libzel::detail {
namespace {

// 2^64, the least double too large for std::uint64_t.
constexpr double kTwoTo64 = 18446744073709551616.0;
constexpr std::uint64_t kMaxEncodingVariables = 4294967295ULL;

std::uint64_t IntegerRange(double lo, double hi) {
    const double d = hi - lo;
    // Negated so that a NaN difference is refused as well. Callers must pass hi no less than lo,
    // since a negative difference has no unsigned value.
    if (!(d < kTwoTo64)) {
        throw std::overflow_error(Format("The range {} of the integer variable is too wide to encode. Narrow its "
                                         "bounds so that the difference is less than {:.0f}",
                                         d, kTwoTo64));
    }
    return static_cast<std::uint64_t>(d);
}

std::uint64_t LinearCount(std::uint64_t e) {
    // The least n with n * (n + 1) / 2 >= e, from solving the quadratic: e = 7 gives 3.27...,
    // hence 4, as 1 + 2 + 3 is only 6.
    return static_cast<std::uint64_t>(std::ceil(std::sqrt(2.0 * static_cast<double>(e) + 0.25) - 0.5));
}

// Equal counts prefer Unary to Linear and Linear to Binary.
IntegerEncodingMethod Resolve(IntegerEncodingMethod method, std::uint64_t e) {
    // With e = 2 the counts are all 2 and Unary is taken; e = 3 needs 3, 2 and 2 for unary, linear
    // and binary, so Linear; e = 7 needs 7, 4 and 3, so Binary.
    if (method != IntegerEncodingMethod::Default) return method;
    const std::uint64_t unary = e;
    const std::uint64_t linear = LinearCount(e);
    const auto binary = static_cast<std::uint64_t>(std::bit_width(e));
    if (binary < std::min(linear, unary)) return IntegerEncodingMethod::Binary;
    if (linear < unary) return IntegerEncodingMethod::Linear;
    return IntegerEncodingMethod::Unary;
}

// Calls f(ids, count, coefficient) for every term in the polynomial's order,
// the ids ascending; a sparse form is read from its arrays.
template <typename F>
void ForEachTermIds(const Poly &poly, F &&f) {
    if (const std::shared_ptr<const QuadCsr> &form = poly.sparse_form()) {
        const std::uint32_t none = form->none_id;
        // One buffer serves all calls, so f must not keep the pointer past its return.
        IndexType ids[2];
        for (std::size_t r = 0; r + 1 < form->row_offsets.size(); ++r) {
            const std::uint32_t row = form->row_ids[r];
            for (std::uint64_t e = form->row_offsets[r]; e < form->row_offsets[r + 1]; ++e) {
                const std::uint32_t column = form->col_ids[e];
                std::uint32_t n = 0;
                // A row of none_id holds the linear terms, and the constant where the column is
                // none_id too.
                if (row != none) {
                    ids[0] = row;
                    ids[1] = column;
                    n = 2;
                } else if (column != none) {
                    ids[0] = column;
                    n = 1;
                }
                f(static_cast<const IndexType *>(ids), n, form->values[e]);
            }
        }
        return;
    }
    for (const auto &[key, c] : poly) f(key.begin(), key.size(), c);
}

// Fills the table for every variable of `type` in `poly` that it lacks, in
// term order and ascending id order; returns the number of terms to tell
// the rewrite's builder (the products it makes, saturated, while they are
// few; see AnnouncedTermCount).
template <typename Encode>
std::uint64_t EncodeVariables(const Poly &poly, VariableType type, PolyTable &table,
                              const std::shared_ptr<VariableAllocator> &target, Encode &&encode) {
    std::uint64_t total = 0;
    std::uint64_t keys = 0;
    // One more than the size of each variable's encoding, once known.
    std::vector<std::uint64_t> sizes(target->size(), 0);
    // Two counts are summed over the terms: g, the products made when multiplying out, and bound,
    // which treats a run of equal ids as one power.
    ForEachTermIds(poly, [&](const IndexType *key, std::uint32_t n, double) {
        std::uint64_t g = 1;
        std::uint64_t bound = 1;
        // The ids ascend, so a repeated variable's ids are one run.
        for (std::uint32_t k = 0; k < n;) {
            const IndexType id = key[k];
            std::uint32_t run = k + 1;
            while (run < n && key[run] == id) ++run;
            const std::uint32_t repeats = run - k;
            // Moved on before the continue below, which would otherwise meet the same run forever.
            k = run;
            if (sizes[id] == 0) {
                // A variable of another type keeps size 0 and leaves both counts as they are.
                if (target->record(id).type != type) continue;
                auto it = table.find(id);
                if (it == table.end()) {
                    // A copy: issuing encoding variables may move the records.
                    const VariableRecord record = target->record(id);
                    it = table.try_emplace(id, encode(record, target)).first;
                }
                // The added 1 keeps a known size apart from the 0 of an entry not looked up yet.
                sizes[id] = it->second.size() + 1;
            }
            // For x * x * y with encodings of 3 and 4 terms, g becomes 3 * 3 * 4 = 36.
            for (std::uint32_t r = 0; r < repeats; ++r) g = SaturatingProduct(g, sizes[id] - 1);
            bound = SaturatingProduct(bound, PowerKeyBound(sizes[id] - 1, repeats));
        }
        total = SaturatingSum(total, g);
        keys = SaturatingSum(keys, bound);
    });
    return AnnouncedTermCount(total, keys);
}

// One term of an encoding (they are of degree one): its variable, or kNoId
// for the constant, and its coefficient.
struct EncodingTerm {
    IndexType id;
    double coefficient;
};
// Must not be the id of a real variable, because the short walk leaves it out of the key.
constexpr IndexType kNoId = std::numeric_limits<IndexType>::max();

// The key of the product of at most two ids, as MultiplySymbols gives it.
Symbols ProductKey(const IndexType *ids, int n, const VariableAllocator &allocator) {
    if (n == 0) return Symbols();
    if (n == 1) return Symbols{ids[0]};
    if (ids[0] != ids[1]) return Symbols::Pair(ids[0], ids[1]);
    // Equal ids reduce by type: a binary variable is its own square, a spin squared is 1, and
    // other types keep the square.
    switch (allocator.record(ids[0]).type) {
        case VariableType::Binary: return Symbols{ids[0]};
        case VariableType::Ising: return Symbols();
        default: return Symbols::Pair(ids[0], ids[0]);
    }
}

// The products of a term of degree at most two: the same terms, in the same
// order and with the same coefficients as the general walk below, without
// building a key per factor.
class ShortTermEncoder {
  public:
    // The table must already hold an entry for the variables of `type` that Encode meets, since
    // AddTermsOf uses the lookup result unchecked; EncodeVariables sees to that.
    ShortTermEncoder(VariableType type, const PolyTable &table, const VariableAllocator &allocator)
        : type_(type), table_(table), allocator_(allocator) {}

    // The term c * key[0] .. key[n - 1], n <= 2.
    void Encode(const IndexType *key, std::uint32_t n, double c, PolyBuilder &builder) {
        // Two slots suffice: the n <= 2 ids are split between the arrays, and a factor contributes
        // at most one id to a product.
        IndexType kept[2];
        IndexType encoded[2];
        int n_kept = 0, n_factors = 0;
        for (std::uint32_t k = 0; k < n; ++k) {
            if (allocator_.record(key[k]).type == type_) {
                encoded[n_factors++] = key[k];
                AddTermsOf(key[k]);
            } else {
                kept[n_kept++] = key[k];
            }
        }
        if (n_factors == 0) return builder.AddTerm(Symbols(std::span<const IndexType>(key, n)), c);
        // Taken only once both are in the cache: an insert may move its entries.
        const std::vector<EncodingTerm> *factors[2];
        // For a square both pointers name one entry: x encoded as b0 + 2 * b1 adds b0, 2 * b0 *
        // b1, 2 * b0 * b1 and 4 * b1 as four terms.
        for (int k = 0; k < n_factors; ++k) factors[k] = &terms_.find(encoded[k])->second;
        IndexType ids[2];
        auto add = [&](IndexType a, IndexType b, double coefficient) {
            int n = n_kept;
            ids[0] = kept[0];
            // The constant of an encoding adds no id, so the key may end up shorter than the
            // original term's.
            if (a != kNoId) ids[n++] = a;
            if (b != kNoId) ids[n++] = b;
            builder.AddTerm(ProductKey(ids, n, allocator_), coefficient);
        };
        // The first factor varies fastest, as in TermCombinations.
        if (n_factors == 1) {
            for (const EncodingTerm &t : *factors[0]) add(t.id, kNoId, c * t.coefficient);
            return;
        }
        for (const EncodingTerm &second : *factors[1]) {
            for (const EncodingTerm &first : *factors[0]) {
                // Multiplied in the order the general walk uses, because rounding depends on it.
                add(first.id, second.id, c * first.coefficient * second.coefficient);
            }
        }
    }

  private:
    // Caches the terms of the encoding of `id` unless they are already.
    void AddTermsOf(IndexType id) {
        if (terms_.find(id) != terms_.end()) return;
        std::vector<EncodingTerm> terms;
        // Reading key[0] alone relies on the encodings being linear.
        for (const auto &[key, c] : table_.find(id)->second) terms.push_back({key.empty() ? kNoId : key[0], c});
        terms_.try_emplace(id, std::move(terms));
    }

    VariableType type_;
    const PolyTable &table_;
    const VariableAllocator &allocator_;
    // Filled on first use and kept for one polynomial, as EncodeImpl makes a new encoder per call.
    DenseMap<IndexType, std::vector<EncodingTerm>, IdHash> terms_;
};

// The rewrite shared by both encodings: every variable of `type` replaced by
// its table entry, products multiplied out.
template <typename Encode>
PolyValRefVariant EncodeImpl(const PolyValRefVariant &holder, VariableType type, PolyTable &table,
                             const std::shared_ptr<VariableAllocator> &target, Encode &&encode) {
    const Poly &poly = PolyOf(holder);
    // Must run before the walk below, which takes table entries without checking that they exist.
    // It also issues the binary variables whose types the walk asks for.
    const std::uint64_t expected = EncodeVariables(poly, type, table, target, encode);
    const VariableAllocator &allocator = *target;
    // Hands MultiplySymbols the types of the encoding variables too.
    const Poly carrier(target, 0.0);
    PolyBuilder builder(target, expected);
    std::vector<IndexType> ids;
    std::vector<IndexType> combined;
    std::vector<const Poly *> factors;
    std::vector<const Poly *> reversed;
    ShortTermEncoder short_terms(type, table, allocator);
    ForEachTermIds(poly, [&](const IndexType *key, std::uint32_t n, double c) {
        if (n <= 2) return short_terms.Encode(key, n, c, builder);
        ids.assign(key, key + n);
        // Variables to keep come before split, those to replace after it. The work is done on a
        // copy, so key stays ascending for the checks below.
        auto split = std::partition(ids.begin(), ids.end(),
                                    [&](IndexType id) { return allocator.record(id).type != type; });
        if (split == ids.end()) return builder.AddTerm(Symbols(std::span<const IndexType>(key, n)), c);
        factors.clear();
        // A variable occurring twice is entered twice, so its encoding is multiplied by itself.
        // The pointers hold because the table no longer changes during this walk.
        for (auto it = split; it != ids.end(); ++it) factors.push_back(&table.find(*it)->second);
        // The ids ascend: a variable held more than once is a run of them.
        if (std::adjacent_find(key, key + n) != key + n && ExpandsPastMergeBound(factors)) {
            // TermCombinations varies the first factor fastest: the merged walk
            // takes the factors the other way round.
            reversed.assign(factors.rbegin(), factors.rend());
            // Sorted again because partition does not preserve order; empty when the whole term is
            // replaced.
            const Symbols kept = Symbols::Sorted(std::span<const IndexType>(ids.data(), split - ids.begin()));
            return ForEachMergedProductTerm(reversed, carrier, [&](const Symbols &k, double a) {
                builder.AddTerm(MultiplySymbols(kept, k, carrier), c * a);
            });
        }
        // A step picks one term from each factor: encodings of 3 and 4 terms lead to 12 calls of
        // AddTerm.
        for (TermCombinations product(factors); !product.AtEnd(); product.Advance()) {
            combined.assign(ids.begin(), split);
            double coefficient = c;
            for (std::size_t i = 0; i < factors.size(); ++i) {
                const Poly::Term &term = product.Term(i);
                combined.insert(combined.end(), term.first.begin(), term.first.end());
                coefficient *= term.second;
            }
            // Kept and encoding ids are simply appended, so they are sorted first; the
            // multiplication by the empty key then reduces repeated binary variables.
            builder.AddTerm(MultiplySymbols(Symbols::Sorted(combined), Symbols{}, carrier), coefficient);
        }
    });
    return builder.Build();
}

// Bounds that hold no integer are refused before any variable is issued.
void CheckIntegerDomains(ConversionState &state) {
    // One flag per id, shared by all polynomials, so that a variable is examined once.
    std::vector<std::uint8_t> checked;
    state.ForEachPoly([&](PolyValRefVariant &holder, DegreeArray &degrees) {
        if (degrees[VariableTypeIndex(VariableType::Integer)] <= 0) return;
        const Poly &poly = PolyOf(holder);
        const VariableAllocator &allocator = *poly.allocator();
        if (checked.size() < allocator.size()) checked.resize(allocator.size(), 0);
        ForEachTermIds(poly, [&](const IndexType *key, std::uint32_t n, double) {
            for (std::uint32_t k = 0; k < n; ++k) {
                const IndexType id = key[k];
                if (checked[id] != 0) continue;
                checked[id] = 1;
                const VariableRecord &record = allocator.record(id);
                // A variable lacking a bound is passed over here; IntegerToBinaryImpl refuses it
                // when it comes to encode it.
                if (record.type != VariableType::Integer || !record.lower_bound || !record.upper_bound) continue;
                // Bounds 1.2 and 1.8 become 2 and 1, an empty domain.
                if (std::ceil(*record.lower_bound) > std::floor(*record.upper_bound)) {
                    throw std::invalid_argument(
                        Format("The bounds {} and {} of the integer variable {} hold no integer",
                               *record.lower_bound, *record.upper_bound, allocator.GetName(id)));
                }
            }
        });
    });
}

}  // namespace

// Takes a concrete method: Default ends in the logic_error, which is why EncodeInteger resolves it
// first. A width of 7 needs 7 variables by Unary, 4 by Linear and 3 by Binary.
std::uint64_t NumEncodingVariables(double lo, double hi, IntegerEncodingMethod method) {
    const std::uint64_t e = IntegerRange(lo, hi);
    switch (method) {
        case IntegerEncodingMethod::Unary:
            return e;
        case IntegerEncodingMethod::Linear:
            return LinearCount(e);
        case IntegerEncodingMethod::Binary:
            return static_cast<std::uint64_t>(std::bit_width(e));
        default:
            throw std::logic_error("Unknown IntegerEncodingMethod");
    }
}

// Builds lo plus a weighted sum of new binary variables. The weights sum to the width e, so all
// zeros give lo, all ones give hi, and the integers between are reachable, some in more than one
// way.
Poly EncodeInteger(double lo, double hi, IntegerEncodingMethod method,
                   const std::shared_ptr<VariableAllocator> &allocator) {
    const std::uint64_t e = IntegerRange(lo, hi);
    const IntegerEncodingMethod resolved = Resolve(method, e);
    const std::uint64_t n = NumEncodingVariables(lo, hi, resolved);
    // A width of 0 fixes the variable, so a constant replaces it and nothing is issued.
    if (n == 0) return Poly(allocator, lo);
    // Tested before Allocate, so a refused encoding leaves the allocator as it was.
    if (n > kMaxEncodingVariables) {
        throw std::overflow_error(Format("Integer encoding by {} requires {} binary variables, which exceeds the "
                                         "maximum number {}. Give IntegerEncodingMethod.Binary, or narrow the bounds "
                                         "of the variable",
                                         EnumMemberName(resolved), n,
                                         static_cast<std::uint32_t>(kMaxEncodingVariables)));
    }
    // The n variables have consecutive ids, which the loop relies on when it computes first + i.
    const IndexType first = allocator->Allocate(VariableType::Binary, n);
    PolyBuilder builder(allocator, n + 1);
    builder.AddConstant(lo);
    for (std::uint64_t i = 0; i < n; ++i) {
        std::uint64_t coefficient = 0;
        const bool last = i + 1 == n;
        switch (resolved) {
            case IntegerEncodingMethod::Unary:
                coefficient = 1;
                break;
            case IntegerEncodingMethod::Linear:
                // The last weight is what remains of e: for e = 8 and n = 4 the weights are 1, 2,
                // 3 and 8 - 6 = 2.
                coefficient = last ? e - n * (n - 1) / 2 : i + 1;
                break;
            case IntegerEncodingMethod::Binary:
                // Likewise cut down so that hi is not exceeded: e = 10 gives 1, 2, 4 and 10 - 7 =
                // 3, where a plain 8 would reach 15.
                coefficient = last ? e - ((std::uint64_t{1} << (n - 1)) - 1) : std::uint64_t{1} << i;
                break;
            default:
                throw std::logic_error("Unknown IntegerEncodingMethod");
        }
        builder.AddLinearTerm(static_cast<IndexType>(first + i), static_cast<double>(coefficient));
    }
    return builder.Build();
}

Poly EncodeReal(double lower, double upper, RealEncodingMethod method,
                const std::shared_ptr<VariableAllocator> &allocator) {
    const double d = upper - lower;
    // A width within the tolerance of 0, on either side, counts as a fixed value.
    if (d <= kZeroTolerance && d + kZeroTolerance >= 0) return Poly(allocator, lower);
    const auto value = static_cast<std::uint32_t>(method);
    // The low eight bits of the method's value are the number of binary variables.
    const std::uint32_t n = value & 0xFFU;
    const IndexType first = allocator->Allocate(VariableType::Binary, n);
    if ((value & 0x100U) == 0) throw std::logic_error("Unknown RealEncodingMethodType");
    // Uniform integers 1 .. 10000: products whose low half falls below
    // 2^32 mod 10000 are redrawn, so no value is favoured.
    std::vector<double> weights(n);
    double total = 0.0;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint64_t p = 0;
        do {
            p = std::uint64_t{GlobalRandomEngine()} * 10000U;
        } while (static_cast<std::uint32_t>(p) < 7296U);
        // The high half is the draw scaled to 0 .. 9999; adding 1 keeps the weights and their
        // total above 0. A draw of 2^31 leaves a low half of 0 and is redrawn, while 2^31 + 1
        // leaves 10000 and yields 5001.
        weights[i] = static_cast<double>((p >> 32) + 1);
        total += weights[i];
    }
    PolyBuilder builder(allocator, std::uint64_t{n} + 1);
    builder.AddConstant(lower);
    // Scaled so that the coefficients sum to d, up to rounding: weights 1 and 3 with d = 8 become
    // 2 and 6. The sums reach at most 2^n points between lower and upper, not the whole interval.
    for (std::uint32_t i = 0; i < n; ++i) builder.AddLinearTerm(first + i, (weights[i] * d) / total);
    return builder.Build();
}

TermCombinations::TermCombinations(const std::vector<const Poly *> &factors) : factors_(factors) {
    positions_.reserve(factors.size());
    // No factors, or a factor without terms, means no combination at all, so a loop testing AtEnd
    // first makes no pass.
    at_end_ = factors.empty();
    for (const Poly *factor : factors) {
        if (factor->size() == 0) at_end_ = true;
        positions_.push_back(factor->begin());
    }
}

void TermCombinations::Advance() {
    for (std::size_t i = 0; i < factors_.size(); ++i) {
        // Counts like an odometer whose first wheel turns fastest: with 2 and 3 terms the
        // positions run (0,0), (1,0), (0,1), (1,1), (0,2), (1,2). When the last wheel wraps as
        // well, the walk is over.
        if (++positions_[i] != factors_[i]->end()) return;
        positions_[i] = factors_[i]->begin();
    }
    at_end_ = true;
}

// Runs the shared rewrite for integer variables, adding to `table` those it lacks. Both bounds are
// required because the encoding spans the distance between them.
PolyValRefVariant IntegerToBinaryImpl(const PolyValRefVariant &holder, IntegerEncodingMethod method, PolyTable &table,
                                      const std::shared_ptr<VariableAllocator> &target) {
    return EncodeImpl(holder, VariableType::Integer, table, target,
                      [method](const VariableRecord &record, const std::shared_ptr<VariableAllocator> &allocator) {
                          if (!record.lower_bound || !record.upper_bound) {
                              throw std::invalid_argument(
                                  "The conversion from Integer variables to Binary variables does not support "
                                  "infinite bounds");
                          }
                          // Rounded inward, so the encoding cannot produce an integer outside the
                          // given bounds.
                          return EncodeInteger(std::ceil(*record.lower_bound), std::floor(*record.upper_bound),
                                               method, allocator);
                      });
}

PolyValRefVariant RealToBinaryImpl(const PolyValRefVariant &holder, RealEncodingMethod method, PolyTable &table,
                                   const std::shared_ptr<VariableAllocator> &target) {
    return EncodeImpl(holder, VariableType::Real, table, target,
                      [method](const VariableRecord &record, const std::shared_ptr<VariableAllocator> &allocator) {
                          if (!record.lower_bound || !record.upper_bound) {
                              throw std::invalid_argument(
                                  "The conversion from Real variables to Binary variables does not support infinite "
                                  "bounds");
                          }
                          return EncodeReal(*record.lower_bound, *record.upper_bound, method, allocator);
                      });
}

IntermediateMappingBody IntegerToBinary(ConversionState &state, IntegerEncodingMethod method) {
    CheckIntegerDomains(state);
    // Shared by all polynomials of the stage, so the objective and the constraints refer to the
    // same binary variables.
    PolyTable table;
    state.ConvertPolys(VariableType::Integer, VariableType::Binary, VariableType::Integer,
                       [&](const PolyValRefVariant &holder) {
                           return IntegerToBinaryImpl(holder, method, table, state.TargetOf(PolyOf(holder)));
                       });
    return IntermediateMappingBody(std::move(table));
}

IntermediateMappingBody RealToBinary(ConversionState &state, RealEncodingMethod method) {
    // Sharing one table matters doubly here: the weights are drawn at random, so encoding a
    // variable anew for another polynomial would give it different coefficients as well as
    // different binary variables.
    PolyTable table;
    state.ConvertPolys(VariableType::Real, VariableType::Binary, VariableType::Real,
                       [&](const PolyValRefVariant &holder) {
                           return RealToBinaryImpl(holder, method, table, state.TargetOf(PolyOf(holder)));
                       });
    return IntermediateMappingBody(std::move(table));
}

}  // namespace libzel::detail
