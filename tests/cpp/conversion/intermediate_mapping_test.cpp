/*
 * Tests the record that ties source variables to what replaced them, and Compose, which chains one
 * conversion stage onto the mapping gathered so far. A body can describe a source in three ways:
 * by a polynomial in encodings, by a one-to-one pair in id_map, or by an identity range that
 * covers the ids below identity_count. Compose substitutes the stage into the earlier encodings
 * and pairs, then adds the stage's own sources, those at or above an optional limit being left
 * out. The last tests cover the helpers that change the allocator or the ids, and the public
 * IntermediateMapping built on a finished body.
 */
#include "libzel/conversion/intermediate_mapping.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "../poly/poly_support.hpp"
#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "type_letters.hpp"

namespace libzel {
namespace {

using detail::Compose;
using detail::IntermediateMappingBody;
using testing::MakeAllocator;
using testing::operator*;
using testing::Var;


// Builds a body that carries encodings alone; id_map, identity_count and allocator keep their
// defaults. Compose takes the target allocator as an argument, so the missing one does no harm in
// these tests.
IntermediateMappingBody Encodings(std::vector<std::pair<IndexType, Poly>> entries) {
    PolyTable table;
    for (auto &[id, p] : entries) table.try_emplace(id, std::move(p));
    return IntermediateMappingBody(std::move(table));
}

TEST(IntermediateMappingBody, EncodingConstructorTakesTheTable) {
    auto a = MakeAllocator({I, B});
    PolyTable table;
    table.try_emplace(0, Var(a, 1) + 3.0);
    IntermediateMappingBody body(std::move(table));
    // The source table must be left empty, not merely valid, because its entries now belong to the
    // body.
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(body.encodings.size(), 1U);
    EXPECT_TRUE(body.id_map.empty());
    EXPECT_EQ(body.identity_count, 0U);
    EXPECT_EQ(body.allocator, nullptr);
}

TEST(IntermediateMappingBody, MoveLeavesTheSourceEmpty) {
    auto a = MakeAllocator({B, B});
    IntermediateMappingBody body;
    body.id_map.try_emplace(0, 1);
    body.allocator = a;
    // The move also resets the source's allocator, so the moved-from body no longer holds a share
    // of it.
    IntermediateMappingBody moved(std::move(body));
    EXPECT_TRUE(body.id_map.empty());
    EXPECT_EQ(body.allocator, nullptr);
    EXPECT_EQ(moved.id_map.size(), 1U);
    EXPECT_EQ(moved.allocator, a);
}

TEST(IntermediateMappingBody, ContainsLooksAtTheIdentityRangeBeforeTheIdMap) {
    IntermediateMappingBody body;
    // A non-zero count covers ids 0 to 2 and makes Contains skip the id map, so 7 is reported
    // absent although it has a pair. Encodings are still consulted, as id 9 shows.
    body.identity_count = 3;
    body.id_map.try_emplace(7, 0);
    EXPECT_TRUE(body.Contains(0));
    EXPECT_TRUE(body.Contains(2));
    EXPECT_FALSE(body.Contains(3));
    EXPECT_FALSE(body.Contains(7));

    auto a = MakeAllocator({B});
    body.encodings.try_emplace(9, Var(a, 0));
    EXPECT_TRUE(body.Contains(9));
}

TEST(Compose, FirstStageIsTheStageItself) {
    auto a = MakeAllocator({I, B, B});
    IntermediateMappingBody stage = Encodings({{0, Var(a, 1) + 2.0 * Var(a, 2)}});
    // With nothing accumulated there is nothing to substitute into, so the stage is taken over
    // whole and its own table ends up empty.
    IntermediateMappingBody result = Compose(IntermediateMappingBody{}, std::move(stage), a);
    ASSERT_EQ(result.encodings.size(), 1U);
    EXPECT_EQ(result.encodings.begin()->second, Var(a, 1) + 2.0 * Var(a, 2));
    EXPECT_TRUE(stage.encodings.empty());

    IntermediateMappingBody identity;
    identity.identity_count = 4;
    identity.allocator = a;
    // The limit 4 equals identity_count, so no id falls outside it and the compact range can stay
    // without explicit pairs.
    IntermediateMappingBody kept = Compose(IntermediateMappingBody{}, std::move(identity), a, 4);
    EXPECT_EQ(kept.identity_count, 4U);
    EXPECT_TRUE(kept.id_map.empty());
}

TEST(Compose, IntegerThenBinaryToIsing) {
    // x (id 0) = 3 + b0 + 2 b1; then b0 = (s0 + 1) / 2, b1 = (s1 + 1) / 2.
    auto a = MakeAllocator({I, B, B, S, S});
    IntermediateMappingBody integer = Encodings({{0, Var(a, 1) + 2.0 * Var(a, 2) + 3.0}});
    IntermediateMappingBody accumulated = Compose(IntermediateMappingBody{}, std::move(integer), a);
    IntermediateMappingBody ising = Encodings({{1, 0.5 * Var(a, 3) + 0.5}, {2, 0.5 * Var(a, 4) + 0.5}});
    // Ids 1 and 2 are targets of the first stage and sources of the second. No limit is given, so
    // their own encodings stay in the result beside that of id 0, which makes three.
    IntermediateMappingBody result = Compose(accumulated, std::move(ising), a);

    ASSERT_EQ(result.encodings.size(), 3U);
    auto it = result.encodings.begin();
    EXPECT_EQ(it->first, 0U);
    // Substituting gives (0.5 s0 + 0.5) + 2 (0.5 s1 + 0.5) + 3 = 0.5 s0 + s1 + 4.5.
    EXPECT_EQ(it->second, 0.5 * Var(a, 3) + Var(a, 4) + 4.5);
    // The stage's own sources follow, in its order.
    EXPECT_EQ((++it)->first, 1U);
    EXPECT_EQ((++it)->first, 2U);
}

TEST(Compose, RemapByIdsOnly) {
    auto source = MakeAllocator({I, B, B, B, B, B, B, B, B});
    auto target = MakeAllocator({B, B, B});
    IntermediateMappingBody accumulated = Encodings({{0, Var(source, 5) + 2.0 * Var(source, 8) + 3.0}});
    IntermediateMappingBody remap;
    remap.id_map.try_emplace(5, 1);
    remap.id_map.try_emplace(8, 2);
    remap.allocator = target;
    // The stage has pairs but no encodings, so id 5 becomes 1 and id 8 becomes 2 inside the
    // earlier encoding, with coefficients and constant untouched. The limit 1 leaves id 0 as the
    // one source that may remain.
    IntermediateMappingBody result = Compose(accumulated, std::move(remap), target, 1);

    ASSERT_EQ(result.encodings.size(), 1U);
    const Poly &x = result.encodings.begin()->second;
    EXPECT_EQ(x.allocator(), target);
    EXPECT_EQ(x, Var(target, 1) + 2.0 * Var(target, 2) + 3.0);
    // Sources 5 and 8 are auxiliary (not below the limit 1): dropped.
    EXPECT_TRUE(result.id_map.empty());
}

TEST(Compose, VanishedReplacementKeepsTheConstant) {
    auto source = MakeAllocator({I, B, B});
    auto target = MakeAllocator({B});
    IntermediateMappingBody accumulated = Encodings({{0, Var(source, 1) + 2.0 * Var(source, 2) + 3.0}});
    IntermediateMappingBody remap;
    // Id 1 gets no target, so its term drops out of the encoding. The term of id 2 moves to id 0,
    // and the constant 3 must survive although it belongs to no variable.
    remap.id_map.try_emplace(2, 0);
    remap.allocator = target;
    IntermediateMappingBody result = Compose(accumulated, std::move(remap), target, 1);
    ASSERT_EQ(result.encodings.size(), 1U);
    EXPECT_EQ(result.encodings.begin()->second, 2.0 * Var(target, 0) + 3.0);
}

TEST(Compose, IdentityRangeBeyondTheLimitBecomesExplicitPairs) {
    auto target = MakeAllocator({B, B, B, B, B});
    IntermediateMappingBody remap;
    remap.identity_count = 5;
    remap.allocator = target;
    // With five identity ids and a limit of 3, the range can't be kept as a count; ids 0, 1 and 2
    // are written out as pairs and identity_count goes back to 0.
    IntermediateMappingBody result = Compose(IntermediateMappingBody{}, std::move(remap), target, 3);
    EXPECT_EQ(result.identity_count, 0U);
    ASSERT_EQ(result.id_map.size(), 3U);
    IndexType expected = 0;
    for (const auto &[s, t] : result.id_map) {
        EXPECT_EQ(s, expected);
        EXPECT_EQ(t, expected);
        ++expected;
    }
    EXPECT_EQ(result.allocator, target);
}

TEST(Compose, OneToOnePairsFollowTheStage) {
    auto a = MakeAllocator({B, S, B});
    auto target = MakeAllocator({B, B});
    IntermediateMappingBody accumulated;
    accumulated.id_map.try_emplace(0, 0);
    accumulated.id_map.try_emplace(1, 1);
    accumulated.id_map.try_emplace(4, 4);
    accumulated.allocator = a;
    IntermediateMappingBody stage;
    stage.id_map.try_emplace(0, 1);
    stage.encodings.try_emplace(1, 2.0 * Var(target, 0) + (-1.0));
    stage.id_map.try_emplace(3, 0);
    stage.allocator = target;
    // Four cases at once: 0 follows a pair to a new pair, 1 follows a pair to an encoding, 4 is
    // not a source of the stage, and 3 is known to the stage alone.
    IntermediateMappingBody result = Compose(accumulated, std::move(stage), target);

    EXPECT_EQ(result.FindTarget(0), std::optional<IndexType>(1));
    ASSERT_NE(result.FindEncoding(1), nullptr);
    // Accumulated mapped 1 to itself, and the stage encodes that target, so the pair turns into an
    // encoding under the original source id.
    EXPECT_EQ(*result.FindEncoding(1), 2.0 * Var(target, 0) + (-1.0));
    // Untouched by the stage: kept as it was.
    EXPECT_EQ(result.FindTarget(4), std::optional<IndexType>(4));
    // Only the stage maps 3.
    EXPECT_EQ(result.FindTarget(3), std::optional<IndexType>(0));
    EXPECT_EQ(result.allocator, target);
}

TEST(Compose, ForeignAllocatorIsRefused) {
    auto a = MakeAllocator({I, B});
    auto other = MakeAllocator({B});
    IntermediateMappingBody accumulated = Encodings({{0, Var(a, 1) + 1.0}});
    // The replacement for id 1 lives in another allocator than the one Compose is asked to build
    // in. Ids have a meaning only within their allocator, so mixing the two must fail.
    IntermediateMappingBody stage = Encodings({{1, Var(other, 0)}});
    EXPECT_THROW(
        {
            try {
                Compose(accumulated, std::move(stage), a);
            } catch (const std::invalid_argument &e) {
                EXPECT_STREQ(e.what(),
                             "arithmetic operation between polynomials with different variable allocator is invalid");
                // Rethrown so that the inner catch checks the text and EXPECT_THROW still sees the
                // exception; swallowing it would fail the test.
                throw;
            }
        },
        std::invalid_argument);
}

TEST(ReplaceAllocator, KeepsTermsAndSharesTheSparseForm) {
    auto a = MakeAllocator({B, B});
    auto b = MakeAllocator({B, B});
    Poly p = Var(a, 0) * Var(a, 1) + 2.0 * Var(a, 0) + 1.0;
    // Ids are kept as they are, so this is valid here because a and b hold the same number of
    // variables with the same types.
    Poly q = detail::ReplaceAllocator(p, b);
    EXPECT_EQ(q.allocator(), b);
    EXPECT_EQ(q, Var(b, 0) * Var(b, 1) + 2.0 * Var(b, 0) + 1.0);

    Poly sparse = testing::SparsePoly(a, {0, 2}, {0, 1, 2}, {1, 2}, {3.0, 1.0}, 2);
    Poly moved = detail::ReplaceAllocator(sparse, b);
    // A polynomial in sparse form keeps that form when its allocator changes, and is not rebuilt
    // term by term.
    EXPECT_EQ(moved.sparse_form(), sparse.sparse_form());
    EXPECT_EQ(moved.allocator(), b);
}

TEST(RemapImpl, ReplacesAndSortsIds) {
    auto a = MakeAllocator({B, B, B, B});
    auto b = MakeAllocator({B, B});
    IdTable ids;
    ids.try_emplace(3, 0);
    // The map reverses the order: key (1, 3) turns into (1, 0) and must be sorted to (0, 1), or it
    // would not equal the product built directly over b.
    ids.try_emplace(1, 1);
    Poly p = 4.0 * Var(a, 1) * Var(a, 3) + Var(a, 3);
    EXPECT_EQ(detail::RemapImpl(p, b, ids), 4.0 * Var(b, 0) * Var(b, 1) + Var(b, 0));
    // An id without a target is an error here, whereas Compose drops the term of such an id.
    EXPECT_THROW(detail::RemapImpl(Var(a, 2), b, ids), std::out_of_range);
}

TEST(IntermediateMapping, ContainsOnlySingleInputVariables) {
    auto input = MakeAllocator({I, B});
    auto other = MakeAllocator({I, B});
    auto target = MakeAllocator({B});
    IntermediateMappingBody body;
    body.encodings.try_emplace(0, 3.0 * Var(target, 0) + 1.0);
    IntermediateMapping mapping(input, std::move(body));
    // The argument must be a single input variable with coefficient 1. The checks below each break
    // one condition: no encoding for that id, the same id in a foreign allocator, a coefficient of
    // 2, and a constant.
    EXPECT_TRUE(mapping.Contains(Var(input, 0)));
    EXPECT_FALSE(mapping.Contains(Var(input, 1)));
    EXPECT_FALSE(mapping.Contains(Var(other, 0)));
    EXPECT_FALSE(mapping.Contains(2.0 * Var(input, 0)));
    EXPECT_FALSE(mapping.Contains(Poly(1.0)));
    // Find takes a bare id, so it cannot check the allocator as Contains does; an unmapped id
    // gives an empty optional.
    ASSERT_TRUE(mapping.Find(0).has_value());
    EXPECT_EQ(*mapping.Find(0), 3.0 * Var(target, 0) + 1.0);
    EXPECT_FALSE(mapping.Find(1).has_value());

    // A default-constructed mapping has no input allocator, so no variable can belong to it.
    IntermediateMapping empty;
    EXPECT_FALSE(empty.Contains(Var(input, 0)));
}

}  // namespace
}  // namespace libzel
