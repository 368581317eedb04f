/*
 * Rewrites polynomials between Ising and binary variables by putting s = 2b - 1 for a spin s, or b
 * = (s + 1) / 2 for a binary b, and multiplying out. The stage functions walk the polynomials of a
 * ConversionState, pick some by their degrees and replace them, while the Impl functions convert a
 * single polynomial. Both go through ConvertSpins, which shares one pair of image tables between
 * calls, so a variable keeps the same image in whichever polynomial it occurs. The encodings
 * collected on the way tell how a replaced variable is expressed in its image.
 */
#include "libzel/conversion/spin_conversion.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "libzel/constraint/range.hpp"
#include "libzel/format.hpp"
#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/poly_builder.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel::detail {
namespace {

// The image of `source` in the other type, created on first need with the
// next id of the allocator and the name of any unnamed variable of its type.
IndexType FindOrCreateImage(IdTable &own, IdTable &inverse, IndexType source, VariableType target_type,
                            VariableAllocator &allocator) {
    // The pair is recorded in both directions, so converting the image back later finds the
    // original variable instead of allocating a third one.
    auto it = own.find(source);
    if (it != own.end()) return it->second;
    const IndexType image = allocator.Allocate(target_type, 1);
    own.try_emplace(source, image);
    inverse.try_emplace(image, source);
    return image;
}

// One polynomial with every variable of type `from` replaced by its image,
// issued from and built on `allocator`: a term c m x_1 .. x_k expands into
// its 2^k masks.
PolyValRefVariant ConvertSpins(const PolyValRefVariant &holder, VariableType from, VariableTypeImages &images,
                               PolyTable &encodings, const std::shared_ptr<VariableAllocator> &allocator) {
    const bool to_binary = from == VariableType::Ising;
    const VariableType to = to_binary ? VariableType::Binary : VariableType::Ising;
    IdTable &own = to_binary ? images.binary_images : images.ising_images;
    IdTable &inverse = to_binary ? images.ising_images : images.binary_images;

    const Poly &poly = PolyOf(holder);
    // Limits the work below to one encoding per variable and polynomial, however many terms and
    // masks ask for its image.
    IdTable cache;
    auto image_of = [&](IndexType x) {
        auto it = cache.find(x);
        if (it != cache.end()) return it->second;
        const IndexType image = FindOrCreateImage(own, inverse, x, to, *allocator);
        cache.try_emplace(x, image);
        Poly encoding = to_binary ? Poly(allocator, Poly::Term(Symbols{image}, 2.0)) + Poly(allocator, -1.0)
                                  : Poly(allocator, Poly::Term(Symbols{image}, 0.5)) + Poly(allocator, 0.5);
        // An entry left by an earlier polynomial is overwritten: the image id is the same, but the
        // encoding is now built on this polynomial's allocator.
        auto [entry, inserted] = encodings.try_emplace(x, Poly());
        entry->second = std::move(encoding);
        return image;
    };

    PolyBuilder builder(allocator, poly.size());
    std::vector<IndexType> ids;
    std::vector<IndexType> sources;
    std::vector<IndexType> key;
    for (const auto &[term_key, c] : poly) {
        ids.assign(term_key.begin(), term_key.end());
        // Moves the factors to be replaced to the back; k counts them, and the factors in front
        // pass unchanged into each expanded term.
        auto split = std::partition(ids.begin(), ids.end(),
                                    [&](IndexType id) { return allocator->record(id).type != from; });
        const auto k = static_cast<unsigned>(ids.end() - split);
        if (k == 0) {
            builder.AddTerm(term_key, c);
            continue;
        }
        // Must come before the mask loop, whose work doubles with each factor and whose 64-bit
        // shift needs k below 64.
        if (k > kMaxExpandedFactors) {
            throw std::invalid_argument(
                Format("A term with {} {} variables is too large to convert to {} variables: it would expand into "
                       "2^{} terms, and the limit is {} such variables per term",
                       k, EnumMemberName(from), EnumMemberName(to), k, kMaxExpandedFactors));
        }
        sources.assign(split, ids.end());
        ids.erase(split, ids.end());
        // Towards Ising each factor is (s + 1) / 2, so the 2^k products share one coefficient: 4
        // b1 b2 becomes 1 + s1 + s2 + s1 s2.
        const double shared = to_binary ? c : c / std::ldexp(1.0, static_cast<int>(k));
        for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << k); ++mask) {
            key = ids;
            for (unsigned i = 0; i < k; ++i) {
                if ((mask >> i) & 1U) key.push_back(image_of(sources[i]));
            }
            double coefficient = shared;
            if (to_binary) {
                // A set bit picks 2b from its factor and a clear bit picks -1, which gives c 2^p
                // (-1)^(k-p): 3 s1 s2 becomes 12 b1 b2 - 6 b1 - 6 b2 + 3.
                const auto p = static_cast<unsigned>(std::popcount(mask));
                coefficient = c * std::ldexp(1.0, static_cast<int>(p));
                if ((k - p) % 2 == 1) coefficient = -coefficient;
            }
            // Images were appended behind the kept ids, so the key has to be sorted. Different
            // source terms can produce the same key, as s1 s2 and s1 both do for b1.
            builder.AddTerm(Symbols::Sorted(key), coefficient);
        }
    }
    return builder.Build();
}

template <typename Test>
IntermediateMappingBody RunSpinStage(ConversionState &state, VariableType from, Test &&test) {
    PolyTable encodings;
    const std::size_t s = VariableTypeIndex(from);
    const std::size_t t = from == VariableType::Ising ? kBinarySlot : kIsingSlot;
    state.ForEachPoly([&](PolyValRefVariant &holder, DegreeArray &degrees) {
        if (!test(degrees)) return;
        holder = ConvertSpins(holder, from, state.images, encodings, state.TargetOf(PolyOf(holder)));
        // Take the maximum before clearing the source slot: degrees of 2 in the target type and 3
        // in the source type become 3 and 0.
        degrees[t] = std::max(degrees[t], degrees[s]);
        degrees[s] = 0;
    });
    return IntermediateMappingBody(std::move(encodings));
}

}  // namespace

// Leaves degree bookkeeping to the caller; passing the same tables to several calls keeps their
// images consistent.
PolyValRefVariant IsingToBinaryImpl(const PolyValRefVariant &holder, VariableTypeImages &images, PolyTable &encodings,
                                    const std::shared_ptr<VariableAllocator> &target) {
    return ConvertSpins(holder, VariableType::Ising, images, encodings, target);
}

PolyValRefVariant BinaryToIsingImpl(const PolyValRefVariant &holder, VariableTypeImages &images, PolyTable &encodings,
                                    const std::shared_ptr<VariableAllocator> &target) {
    return ConvertSpins(holder, VariableType::Binary, images, encodings, target);
}

// Leaves purely Ising polynomials as they are; only those holding both types are converted.
IntermediateMappingBody IsingToBinaryMixed(ConversionState &state) {
    return RunSpinStage(state, VariableType::Ising,
                        [](const DegreeArray &d) { return d[kBinarySlot] > 0 && d[kIsingSlot] > 0; });
}

IntermediateMappingBody IsingToBinary(ConversionState &state) {
    return RunSpinStage(state, VariableType::Ising, [](const DegreeArray &d) { return d[kIsingSlot] > 0; });
}

IntermediateMappingBody BinaryToIsing(ConversionState &state) {
    return RunSpinStage(state, VariableType::Binary, [](const DegreeArray &d) { return d[kBinarySlot] > 0; });
}

}  // namespace libzel::detail
