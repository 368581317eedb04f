/*
 * Checks the renumbering that moves an objective onto a new allocator holding only the variables
 * it uses. Used ids keep their order and become dense from zero, and the state's mapping records
 * the way from old to new ids. When the used ids already form a prefix, the mapping is just an
 * identity count; otherwise it is a table of explicit pairs. The tests also check that names,
 * bounds, naming counters and the sparse form survive the move.
 */
#include "libzel/conversion/remap.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "../poly/poly_support.hpp"
#include "libzel/conversion/intermediate_mapping.hpp"
#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/poly_builder.hpp"
#include "libzel/poly/quad_csr.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "type_letters.hpp"

namespace libzel {
namespace {

using testing::MakeAllocator;
using testing::operator*;
using testing::Var;


// Wraps the objective by reference, so the caller's polynomial must outlive the state; a temporary
// passed here would leave it dangling.
detail::ConversionState RemapState(const Poly &objective) {
    detail::ConversionState state;
    state.objective = std::cref(objective);
    state.objective_degrees = detail::GetDegreePerVariableType(objective);
    return state;
}

TEST(RemapVariables, GapRenumbersDensely) {
    auto a = MakeAllocator(std::vector<VariableType>(10, B));
    Poly objective;
    // These six ids and id 8 from the product below make seven used variables; 3, 4 and 7 are the
    // gaps.
    for (IndexType id : {0, 1, 2, 5, 6, 9}) objective += Var(a, id);
    objective += 3.0 * (Var(a, 5) * Var(a, 8));
    detail::ConversionState state = RemapState(objective);
    detail::RemapVariables(state, objective, 10);

    const Poly &moved = detail::PolyOf(state.objective);
    const auto &target = moved.allocator();
    ASSERT_EQ(target->size(), 7U);
    EXPECT_EQ(state.mapping.identity_count, 0U);
    // Copying the map into a vector also pins its iteration order, ascending by old id.
    std::vector<std::pair<IndexType, IndexType>> pairs(state.mapping.id_map.begin(), state.mapping.id_map.end());
    const std::vector<std::pair<IndexType, IndexType>> expected = {{0, 0}, {1, 1}, {2, 2}, {5, 3},
                                                                   {6, 4}, {8, 5}, {9, 6}};
    EXPECT_EQ(pairs, expected);
    // Old ids 5 and 8 have become 3 and 5, so the product is now found under the key {3, 5} with
    // its coefficient unchanged.
    EXPECT_EQ(moved.MaterializeTerms().find(Symbols{3, 5})->second, 3.0);
    EXPECT_EQ(target->GetName(5), a->GetName(8));
    EXPECT_EQ(state.mapping.allocator, target);
}

// A large sparse form with unused ids in between is renumbered array by
// array: exactly the form a rebuild through the id map gives.
TEST(RemapVariables, LargeSparseFormWithAGapIsTheRebuiltForm) {
    auto a = MakeAllocator(std::vector<VariableType>(300, B));
    PolyBuilder builder(a, PolyBuilder::kMaxMinPackedTerms);
    // Only even ids occur, and the constant and linear terms too.
    for (IndexType i = 0; i < 300; i += 2) {
        builder.AddLinearTerm(i, 0.5 + i);
        for (IndexType j = i + 2; j < 300; j += 6) builder.AddQuadraticTerm(i, j, 1.0 + i * 0.25 - j * 0.125);
    }
    builder.AddConstant(-3.0);
    const Poly objective = builder.Build();
    ASSERT_TRUE(objective.sparse_form());
    detail::ConversionState state = RemapState(objective);
    detail::RemapVariables(state, objective, 300);
    const Poly &moved = detail::PolyOf(state.objective);
    // Each even id i becomes i / 2, so the last one, 298, becomes 149 and 150 variables remain.
    ASSERT_EQ(moved.allocator()->size(), 150U);
    // The generic rebuild through the id map is the reference result. It uses the same target
    // allocator, so the two forms can be compared field by field.
    const Poly rebuilt = detail::RemapImpl(objective, moved.allocator(), state.mapping.id_map);
    ASSERT_TRUE(moved.sparse_form() && rebuilt.sparse_form());
    const detail::QuadCsr &x = *moved.sparse_form(), &y = *rebuilt.sparse_form();
    EXPECT_EQ(x.none_id, y.none_id);
    EXPECT_EQ(x.row_ids, y.row_ids);
    EXPECT_EQ(x.row_offsets, y.row_offsets);
    EXPECT_EQ(x.col_ids, y.col_ids);
    EXPECT_EQ(x.values, y.values);
}

// The sparse form is written out by hand. Row 0 holds column 5 with value 1, row 2 holds column 3
// with value 2, and row 10 holds columns 1, 4 and 10 with values 3, 4 and 5. Id 10 stands for no
// variable, so that row carries the linear terms and, in column 10, the constant.
TEST(RemapVariables, UsedPrefixKeepsIdsAndSharesTheSparseForm) {
    auto a = MakeAllocator(std::vector<VariableType>(10, B));
    // x0 x5 + 2 x2 x3 + 3 x1 + 4 x4 + 5: ids 0 to 5 occur.
    Poly objective = testing::SparsePoly(a, {0, 2, 10}, {0, 1, 2, 5}, {5, 3, 1, 4, 10}, {1.0, 2.0, 3.0, 4.0, 5.0}, 10);
    detail::ConversionState state = RemapState(objective);
    detail::RemapVariables(state, objective, 10);
    const Poly &moved = detail::PolyOf(state.objective);
    EXPECT_EQ(moved.allocator()->size(), 6U);
    // No id changes, so the arrays are reused as they are, although the new allocator holds 6
    // variables instead of 10.
    EXPECT_EQ(moved.sparse_form(), objective.sparse_form());
    EXPECT_EQ(state.mapping.identity_count, 6U);
    EXPECT_TRUE(state.mapping.id_map.empty());

    // An identity range beyond the input count becomes explicit pairs.
    detail::ConversionState limited = RemapState(objective);
    // Six ids keep their numbers but the input count is 4, so the result is four explicit pairs
    // instead of an identity count of 6.
    detail::RemapVariables(limited, objective, 4);
    EXPECT_EQ(limited.mapping.identity_count, 0U);
    EXPECT_EQ(limited.mapping.id_map.size(), 4U);
}

TEST(RemapVariables, ShapedNamesExplicitNamesAndBoundsAreCarried) {
    auto a = std::make_shared<VariableAllocator>();
    const std::vector<std::uint64_t> shape{2, 2};
    a->AllocateArray(B, "x", shape);
    IndexType named = a->Allocate(VariableType::Integer, -2.0, 4.0, "count");
    // Element 1 of the four-element array is left out, so ids 0, 2, 3 and 4 become 0, 1, 2 and 3.
    Poly objective = Var(a, 0) + Var(a, 2) + Var(a, 3) + Var(a, named);
    detail::ConversionState state = RemapState(objective);
    detail::RemapVariables(state, objective, a->size());
    const auto &target = detail::PolyOf(state.objective).allocator();
    ASSERT_EQ(target->size(), 4U);
    EXPECT_EQ(target->GetName(0), a->GetName(0));
    EXPECT_EQ(target->GetName(1), a->GetName(2));
    EXPECT_EQ(target->GetName(2), a->GetName(3));
    // The unused element splits the array's naming range in two, one for element 0 and one for
    // elements 2 and 3; the names still show the original positions.
    EXPECT_EQ(target->naming_ranges().size(), 2U);
    EXPECT_EQ(target->GetName(3), "count");
    EXPECT_EQ(target->record(3).lower_bound, -2.0);
    EXPECT_EQ(target->record(3).upper_bound, 4.0);
}

TEST(RemapVariables, AllUsedIsACopy) {
    auto a = MakeAllocator(std::vector<VariableType>(5, B));
    Poly objective = Var(a, 0) + Var(a, 1) + Var(a, 2) + Var(a, 3) + Var(a, 4);
    detail::ConversionState state = RemapState(objective);
    detail::RemapVariables(state, objective, 5);
    const auto &target = detail::PolyOf(state.objective).allocator();
    // Even with nothing to drop the objective gets an allocator of its own, so variables allocated
    // later do not show up in the caller's.
    EXPECT_NE(target, a);
    EXPECT_EQ(target->size(), 5U);
    EXPECT_EQ(state.mapping.identity_count, 5U);
    // The counters were copied: the next Binary variable is numbered after q_4.
    Poly next(target, Symbols{target->Allocate(B, 1)});
    EXPECT_EQ(target->GetName(5), "q_5");
}

// A constant tied to an allocator moves to an empty one, and the mapping stays empty.
TEST(RemapVariables, NoVariablesAtAll) {
    auto a = MakeAllocator({B, B});
    Poly constant(a, 2.0);
    detail::ConversionState state = RemapState(constant);
    detail::RemapVariables(state, constant, 2);
    EXPECT_EQ(detail::PolyOf(state.objective).allocator()->size(), 0U);
    EXPECT_TRUE(state.mapping.empty());

    Poly bare(3.0);
    detail::ConversionState without = RemapState(bare);
    detail::RemapVariables(without, bare, 0);
    // A polynomial made from a bare number has no allocator to replace, so the state still holds
    // the original reference.
    EXPECT_EQ(without.objective.index(), 1U);
}

}  // namespace
}  // namespace libzel
