/*
 * Checks addition, subtraction, scaling, division and multiplication of polynomials held either as
 * a table of terms or as a sparse form for degree at most 2. Small cases list the exact terms in
 * storage order, because the order shows which operand received the other. Random and large cases
 * compare with ReferencePoly, and the order of mixed sums is checked against a model on plain
 * vectors. Other tests look at which form a result has, whether operands are left alone, which
 * allocator a result carries and what remains after a refusal.
 */
#include "libzel/poly/poly_arithmetic.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <map>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "libzel/poly/poly_builder.hpp"
#include "libzel/poly/poly_chunks.hpp"
#include "libzel/process/thread_pool.hpp"
#include "poly_support.hpp"
#include "poly_test_peer.hpp"
#include "pool_scope.hpp"
#include "random_poly.hpp"
#include "reference_poly.hpp"
#include "../shared_constants.hpp"

namespace libzel::testing {
namespace {

// Sums, differences and products refuse mixed allocators with the same text, and the tests compare
// it in full.
constexpr const char *kMismatch = "arithmetic operation between polynomials with different variable allocator is invalid";

// --- Sums and differences ------------------------------------------------------

class PolyAddTest : public ::testing::Test {
  protected:
    std::shared_ptr<VariableAllocator> alloc = MakeRealAllocator(8);
    Poly x = Var(alloc, 0), y = Var(alloc, 1), z = Var(alloc, 2);

    // A polynomial of linear terms with the given ids, in that order.
    Poly Linear(std::initializer_list<IndexType> ids, double c = 1.0) const {
        // The ids are inserted one at a time, so the storage order is the order of the list. The
        // tests on order rely on this.
        Poly p;
        for (IndexType id : ids) p += TermPoly(alloc, Symbols{id}, c);
        return p;
    }
    // 2*x0*x1 + 3*x1 - 1 with none id 2.
    Poly Sample() const { return SparsePoly(alloc, {0, 2}, {0, 1, 3}, {1, 1, 2}, {2, 3, -1}, 2); }
};

// A coefficient within the tolerance of zero is not stored, whether it is added or left over.
// Adding -1 + 5e-11 to x leaves 5e-11 and removes the term; adding -1 + 2e-10 leaves 2e-10, which
// is kept.
TEST_F(PolyAddTest, ZeroRuleOnSums) {
    EXPECT_EQ(TermList(x + Poly(1e-11)), (TermVector{{{0}, 1.0}}));
    Poly x1 = x + Poly(1.0);
    EXPECT_EQ(TermList(x1 + Poly(-1.0)), (TermVector{{{0}, 1.0}}));
    Poly almost = TermPoly(alloc, Symbols{0}, -1.0 + 5e-11);
    EXPECT_EQ((x + almost).size(), 0u);
    EXPECT_EQ(TermList(x + TermPoly(alloc, Symbols{0}, -1.0 + 2e-10)).size(), 1u);
}

TEST_F(PolyAddTest, AllocatorIsAdoptedOrMustMatch) {
    // A constant has no allocator of its own and takes the one of the first polynomial it is
    // combined with, in `+` and in both in-place forms.
    Poly one(1.0);
    Poly sum = one + x;
    EXPECT_EQ(sum.allocator(), alloc);
    one += x;
    EXPECT_EQ(one.allocator(), alloc);
    Poly two(2.0);
    two += Poly(x);
    EXPECT_EQ(two.allocator(), alloc);

    auto other = MakeRealAllocator(1);
    Poly foreign = Var(other, 0);
    Poly before = x;
    // Passes when the call throws with the expected text. A call that returns normally is recorded
    // as a failure and the remaining checks still run.
    auto expect_mismatch = [](auto &&fn) {
        try {
            fn();
            ADD_FAILURE() << "expected std::invalid_argument";
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), kMismatch);
        }
    };
    expect_mismatch([&] { x += foreign; });
    expect_mismatch([&] { x += Poly(foreign); });
    expect_mismatch([&] { x -= foreign; });
    expect_mismatch([&] { static_cast<void>(x + foreign); });
    Poly sparse = Sample();
    expect_mismatch([&] { sparse += SparsePoly(other, {1}, {0, 1}, {1}, {1.0}, 1); });
    // After the refusals the targets must be as they were, with terms and allocator unchanged and
    // the sparse form still holding its three values. The check therefore has to come before the
    // first change to the target.
    EXPECT_EQ(TermList(x), TermList(before));
    EXPECT_EQ(x.allocator(), alloc);
    EXPECT_EQ(sparse.sparse_form()->values.size(), 3u);
    // A polynomial without an allocator never mismatches.
    EXPECT_NO_THROW(x += Poly(3.0));
}

// The larger operand keeps its order and the other's new terms follow. `b` has three terms against
// two, so ids 3, 2, 1 come before 0 although `a` stands on the left. `a` and `c` tie, and then the
// left operand goes first.
TEST_F(PolyAddTest, LargerOperandOrderComesFirst) {
    Poly a = Linear({0, 1});
    Poly b = Linear({3, 2, 1});
    EXPECT_EQ(TermList(a + b), (TermVector{{{3}, 1.0}, {{2}, 1.0}, {{1}, 2.0}, {{0}, 1.0}}));
    Poly c = Linear({4, 0});
    EXPECT_EQ(TermList(a + c), (TermVector{{{0}, 2.0}, {{1}, 1.0}, {{4}, 1.0}}));
    EXPECT_EQ(TermList(c + a), (TermVector{{{4}, 1.0}, {{0}, 2.0}, {{1}, 1.0}}));
}

// Sums whose term count lands on either side of the table's scanning limit
// keep the order of the model: the larger operand's terms (the left one's on
// a tie), then the other's new ones; a cancelled term is replaced by the last.
TEST(PolySmallSumTest, OrderAroundTheScanningLimit) {
    // The cases are expressed through the table's own constant, so they stay around the limit if
    // its value changes.
    constexpr auto kLimit = static_cast<IndexType>(detail::PolyMapType::kLinearScanLimit);
    auto alloc = MakeRealAllocator(4 * kLimit);
    struct Case {
        IndexType larger, smaller, overlap;
        double smaller_coefficient;
    };
    // The columns are the sizes of the two operands, the number of shared ids and the smaller
    // operand's multiplier. A multiplier of -1 cancels the shared terms, so the sum may cross the
    // limit or, in the last case, end up empty.
    const Case cases[] = {{1, 1, 0, 1.0},          {1, 1, 1, -1.0},         {kLimit / 2, kLimit / 2, 0, 2.0},
                          {kLimit - 1, 1, 0, 2.0}, {kLimit, 1, 0, 2.0},     {kLimit, 1, 1, -1.0},
                          {kLimit, 2, 1, -1.0},    {kLimit + 1, 3, 2, -1.0}, {kLimit + 3, kLimit, 4, 0.5},
                          {kLimit, kLimit, kLimit, -1.0}};
    for (const Case &c : cases) {
        // Larger: ids 0, 1, ...; smaller: the last `overlap` of those, then fresh ids.
        TermVector expected;
        Poly larger, smaller;
        for (IndexType i = 0; i < c.larger; ++i) {
            larger += TermPoly(alloc, Symbols{i}, 1.0 + i);
            expected.push_back({{i}, 1.0 + i});
        }
        for (IndexType k = 0; k < c.smaller; ++k) {
            // With sizes kLimit + 1 and 3 and two shared ids, k = 0 and 1 give ids kLimit - 1 and
            // kLimit, the last two of the larger operand, and k = 2 gives the fresh id 2 * kLimit
            // + 2. Fresh ids start beyond the larger operand's, so they do not meet them by
            // accident.
            IndexType id = k < c.overlap ? c.larger - c.overlap + k : 2 * kLimit + k;
            smaller += TermPoly(alloc, Symbols{id}, c.smaller_coefficient * (1.0 + id));
            auto same = std::find_if(expected.begin(), expected.end(),
                                     [&](const auto &term) { return term.first == std::vector<IndexType>{id}; });
            // A new id goes to the end and a shared one adds in place. The coefficients are small
            // whole numbers or halves, so a cancellation gives exactly 0.0 and the plain
            // comparison is enough. The last term then fills the gap, also when the cancelled term
            // is itself the last.
            if (same == expected.end()) {
                expected.push_back({{id}, c.smaller_coefficient * (1.0 + id)});
            } else if ((same->second += c.smaller_coefficient * (1.0 + id)) == 0.0) {
                *same = expected.back();
                expected.pop_back();
            }
        }
        const std::string label = std::to_string(c.larger) + " + " + std::to_string(c.smaller);
        EXPECT_EQ(TermList(larger + smaller), expected) << label;
        // Swapping the operands leaves the order unchanged only when the sizes differ; on a tie
        // the left operand would lead instead.
        if (c.larger > c.smaller) EXPECT_EQ(TermList(smaller + larger), expected) << label;
    }
}

// Operands of at most one term each are summed in place of the general
// road; the in-place operators, which never take that road, are the oracle.
TEST_F(PolyAddTest, OneTermOperandsAgreeWithInPlaceOperators) {
    // The list pairs terms that are new to each other, that merge, that cancel exactly and that
    // leave 5e-11. Polynomials without terms appear with and without an allocator, because the
    // result's allocator is checked too.
    const Poly operands[] = {Poly(),           Poly(alloc, 0.0), Poly(2.0),         Poly(-2.0),
                             x,                TermPoly(alloc, Symbols{0}, -1.0), y, TermPoly(alloc, Symbols{0, 1}, 3.0),
                             Poly(alloc, 1.0), TermPoly(alloc, Symbols{0}, -1.0 + 5e-11)};
    for (const Poly &a : operands) {
        for (const Poly &b : operands) {
            Poly sum(a), difference(a);
            sum += b;
            difference -= b;
            EXPECT_EQ(TermList(a + b), TermList(sum));
            EXPECT_EQ((a + b).allocator(), sum.allocator());
            EXPECT_EQ(TermList(a - b), TermList(difference));
            EXPECT_EQ((a - b).allocator(), difference.allocator());
        }
        // Adding a number: 0 and 1e-11 must add no term, and -1 cancels the constant of
        // Poly(alloc, 1.0). The result keeps the allocator of `a`, including a null one.
        for (double v : {0.0, 1e-11, 1.0, -1.0, 2.5, kInf}) {
            Poly sum(a);
            sum += v;
            EXPECT_EQ(TermList(a + v), TermList(sum)) << v;
            EXPECT_EQ((a + v).allocator(), a.allocator());
        }
    }
    const Poly other = Var(MakeRealAllocator(2), 0);
    // The second operand has no terms at all, yet its allocator still counts and the mismatch is
    // refused.
    for (const Poly &a : {x, Poly(alloc, 0.0)}) {
        EXPECT_THROW({ (void)(a + other); }, std::invalid_argument);
        EXPECT_THROW({ (void)(other - a); }, std::invalid_argument);
    }
}

// In place, other's table is copied and adopted only when it is larger by
// more than an eighth of its own size; an rvalue is adopted whenever larger.
struct ReceiverCase {
    std::vector<IndexType> other_ids;
    bool by_value;
    IndexType expected_front;
};

class PolyReceiverTest : public PolyAddTest, public ::testing::WithParamInterface<ReceiverCase> {};

// The target holds ids 0 to 7 and both operands contain id 0, so the first term tells which table
// received: 0 when the target kept its own, 19 when it took over the other. The reference then
// confirms that the sum itself does not depend on that choice.
TEST_P(PolyReceiverTest, OrderShowsWhichTableReceived) {
    const ReceiverCase &c = GetParam();
    Poly p = Linear({0, 1, 2, 3, 4, 5, 6, 7}, 2.0);
    Poly other;
    for (IndexType id : c.other_ids) other += TermPoly(alloc, Symbols{id}, 1.0);
    ReferencePoly expected = ReferencePoly::Of(p);
    expected += ReferencePoly::Of(other);
    if (c.by_value) {
        p += std::move(other);
    } else {
        p += other;
    }
    EXPECT_EQ(p.FrontTerm().first, Symbols{c.expected_front});
    EXPECT_TRUE(SameTerms(p, expected));
}

// The eighth is an integer division: for 9 and for 10 terms it is 1. So 9 terms stay within 8 + 1
// and are added into the target, while 10 exceed it and receive.
INSTANTIATE_TEST_SUITE_P(
    Sizes, PolyReceiverTest,
    ::testing::Values(ReceiverCase{{19, 18, 17, 16, 15, 14, 13, 12, 0}, false, 0},       // 9 <= 8 + 1
                      ReceiverCase{{19, 18, 17, 16, 15, 14, 13, 12, 11, 0}, false, 19},  // 10 > 8 + 1
                      ReceiverCase{{19, 18, 17, 16, 15, 14, 13, 12, 0}, true, 19},       // larger rvalue
                      ReceiverCase{{19, 18, 17, 16, 15, 14, 13, 0}, true, 0}));          // equal size

TEST_F(PolyAddTest, SparseFormsMergeOrAreShared) {
    // Into a polynomial without terms: the form is shared.
    Poly empty;
    Poly sparse = Sample();
    empty += sparse;
    // Equal pointers show that nothing was copied: a target without terms takes over the operand's
    // form as it is.
    EXPECT_EQ(empty.sparse_form(), sparse.sparse_form());
    EXPECT_EQ(empty.allocator(), alloc);
    Poly empty_form = SparsePoly(alloc, {7}, {0, 0}, {}, {}, 7);
    empty_form += sparse;
    EXPECT_EQ(empty_form.sparse_form(), sparse.sparse_form());

    // Two forms merge into one with the larger none id.
    Poly a = SparsePoly(alloc, {3}, {0, 2}, {0, 3}, {1.0, 2.0}, 3);
    Poly b = SparsePoly(alloc, {0, 5}, {0, 1, 3}, {4, 0, 5}, {3.0, 1.0, -2.0}, 5);
    // `a` is x0 + 2 with none id 3 and `b` is 3 x0 x4 + x0 - 2 with none id 5. The entries of `a`
    // under id 3 must be renumbered to 5 before the merge, or they would read as variable 3. The
    // constants 2 and -2 then cancel and two terms remain.
    Poly sum = a + b;
    ASSERT_NE(sum.sparse_form(), nullptr);
    EXPECT_EQ(sum.sparse_form()->none_id, 5u);
    EXPECT_EQ(TermList(sum), (TermVector{{{0, 4}, 3.0}, {{0}, 2.0}}));
    EXPECT_EQ(a.sparse_form()->values.size(), 2u);

    // Adding a form without entries changes nothing.
    auto form = sparse.sparse_form();
    // This form has a different none id but no entries, so the target keeps the very same form
    // object and is not rebuilt.
    sparse += SparsePoly(alloc, {9}, {0, 0}, {}, {}, 9);
    EXPECT_EQ(sparse.sparse_form(), form);
    Poly map = x;
    map += SparsePoly(alloc, {9}, {0, 0}, {}, {}, 9);
    EXPECT_EQ(TermList(map), (TermVector{{{0}, 1.0}}));
    EXPECT_EQ(map.sparse_form(), nullptr);
}

TEST_F(PolyAddTest, MapOperandMakesSparseFormLeave) {
    // Even a map-form operand without terms.
    Poly sparse = Sample();
    // A table without terms is still a table: it makes the target leave the sparse form, though
    // the terms and their order stay the same.
    sparse += Poly();
    EXPECT_EQ(sparse.sparse_form(), nullptr);
    EXPECT_EQ(TermList(sparse), TermList(Sample()));

    // The same or fewer terms: the sparse side leaves and receives.
    Poly s = Sample();
    // Two terms are added to three, so the sparse side keeps its order as a table and x1 adds in
    // place, 3 + 1 = 4. The new id 3 goes to the end.
    s += Linear({3, 1});
    EXPECT_EQ(s.sparse_form(), nullptr);
    EXPECT_EQ(TermList(s), (TermVector{{{0, 1}, 2.0}, {{1}, 4.0}, {{}, -1.0}, {{3}, 1.0}}));

    // A larger map operand receives the sparse terms.
    Poly m = Linear({5, 4, 3, 1});
    Poly t = Sample();
    // Four terms against three: `m` is larger by more than an eighth of its size, which is 0 in
    // integers, so its order leads. A copy of it receives, and `m` itself must keep its four
    // terms.
    t += m;
    EXPECT_EQ(TermList(t), (TermVector{{{5}, 1.0}, {{4}, 1.0}, {{3}, 1.0}, {{1}, 4.0}, {{0, 1}, 2.0}, {{}, -1.0}}));
    EXPECT_EQ(m.size(), 4u);

    // A sparse operand added into a map polynomial is read in place.
    Poly u = Linear({1, 6, 7, 5});
    Poly shared = Sample();
    // The target is the larger one here, so the sparse operand is just read and keeps its form.
    u += shared;
    EXPECT_EQ(TermList(u), (TermVector{{{1}, 4.0}, {{6}, 1.0}, {{7}, 1.0}, {{5}, 1.0}, {{0, 1}, 2.0}, {{}, -1.0}}));
    EXPECT_NE(shared.sparse_form(), nullptr);
}

TEST_F(PolyAddTest, AliasedInPlaceForms) {
    // Runs once with a table and once with a sparse form. The operand is the target itself, so an
    // operation must not read terms it has already changed, nor empty the source before reading
    // it. A move from itself has to double the polynomial as well, and subtracting it has to leave
    // no terms.
    for (Poly p : {Linear({0, 1, 2}, 1.5), Sample()}) {
        ReferencePoly doubled = ReferencePoly::Of(p);
        doubled += ReferencePoly::Of(p);
        Poly q = p;
        q += q;
        EXPECT_TRUE(SameTerms(q, doubled));
        Poly r = p;
        r += std::move(r);
        EXPECT_TRUE(SameTerms(r, doubled));
        Poly s = p;
        s -= s;
        EXPECT_EQ(s.size(), 0u);
        Poly t = p;
        PolyTestPeer::AddTerms(t, t);
        EXPECT_TRUE(SameTerms(t, doubled));
    }
}

TEST_F(PolyAddTest, AddTermsFromEverySource) {
    // The two terms on id 2 cancel, the constant 1e-11 counts as zero, and id 0 adds to the 1
    // already in the target. What is left is 3 x0 and 0.5 x3 x4.
    std::vector<Poly::Term> terms{{Symbols{2}, 1.0}, {Symbols{0}, 2.0}, {Symbols{2}, -1.0}, {Symbols{}, 1e-11},
                                  {Symbols{3, 4}, 0.5}};
    Poly from_vector = x;
    from_vector.AddTerms(terms);
    EXPECT_EQ(TermList(from_vector), (TermVector{{{0}, 3.0}, {{3, 4}, 0.5}}));

    Poly from_table = Sample();
    detail::PolyMapType table = Linear({1, 5}).terms();
    // The target starts in sparse form and has to leave it to take terms from a table. Id 1 merges
    // to 3 + 1 = 4 and id 5 is appended.
    PolyTestPeer::AddTerms(from_table, std::move(table));
    EXPECT_EQ(from_table.sparse_form(), nullptr);
    EXPECT_EQ(TermList(from_table), (TermVector{{{0, 1}, 2.0}, {{1}, 4.0}, {{}, -1.0}, {{5}, 1.0}}));

    Poly from_sparse = Linear({1});
    PolyTestPeer::AddTerms(from_sparse, Sample());
    EXPECT_EQ(TermList(from_sparse), (TermVector{{{1}, 4.0}, {{0, 1}, 2.0}, {{}, -1.0}}));
}

TEST_F(PolyAddTest, NegationAndDifference) {
    Poly p = TermPoly(alloc, Symbols{0}, 2.0);
    p += -3.0;
    EXPECT_EQ(TermList(-p), (TermVector{{{0}, -2.0}, {{}, 3.0}}));
    EXPECT_EQ((-p).allocator(), alloc);
    Poly d = x;
    d -= x;
    EXPECT_EQ(d.size(), 0u);
    EXPECT_EQ(d.allocator(), alloc);
    // A larger subtrahend is adopted: -b's order first.
    Poly small = Linear({0});
    // Three terms are subtracted from one. The order 2, 1, 0 of the negated operand leads, and id
    // 0 cancels against the target's own term, leaving ids 2 and 1.
    small -= Linear({2, 1, 0});
    EXPECT_EQ(TermList(small), (TermVector{{{2}, -1.0}, {{1}, -1.0}}));
    // A sparse polynomial negates into a new form.
    Poly s = Sample();
    Poly n = -s;
    ASSERT_NE(n.sparse_form(), nullptr);
    // Forms are shared between polynomials, so negation must write to a new one, or the operand
    // would change its signs too.
    EXPECT_NE(n.sparse_form(), s.sparse_form());
    EXPECT_EQ(TermList(n), (TermVector{{{0, 1}, -2.0}, {{1}, -3.0}, {{}, 1.0}}));
}

// The rvalue forms negate the consumed operand where it is and give what the
// copying forms give.
TEST_F(PolyAddTest, ConsumedOperandDifferences) {
    // The same steps run with a table and a sparse operand. The copying form is the standard, and
    // terms are compared with their order, so consuming the operand may not change the layout of
    // the result.
    for (bool sparse_operand : {false, true}) {
        const Poly operand = sparse_operand ? Sample() : Linear({2, 1, 0}, 1.5);
        Poly target = Linear({0, 3});
        Poly copied = target;
        copied -= operand;
        Poly consumed = operand;
        target -= std::move(consumed);
        EXPECT_EQ(TermList(target), TermList(copied));
        // A consumed operand is left without terms and without an allocator, like a newly made
        // zero polynomial.
        EXPECT_EQ(consumed.size(), 0u);
        EXPECT_EQ(consumed.allocator(), nullptr);

        Poly moved = operand;
        Poly difference = 2.5 - std::move(moved);
        Poly expected = -operand;
        // 2.5 - p must equal -p + 2.5, with the constant placed where that sum would put it.
        expected += 2.5;
        EXPECT_EQ(TermList(difference), TermList(expected));
        EXPECT_EQ(difference.allocator(), alloc);
        EXPECT_EQ(moved.size(), 0u);
    }
    // A sparse operand stays sparse when it is negated in place.
    Poly s = Sample();
    const auto *form = s.sparse_form().get();
    // The constant 0.0 adds no term, so the negated operand is the whole result and nothing forces
    // it into a table.
    Poly d = 0.0 - std::move(s);
    ASSERT_NE(d.sparse_form(), nullptr);
    EXPECT_NE(d.sparse_form().get(), form);
    // The allocator rule of the sum, before the target changes.
    Poly foreign = Var(MakeRealAllocator(2), 0);
    Poly t = x;
    try {
        // An rvalue may be negated in place before it is added, so the allocators have to be
        // compared before the target is touched. The check after the block confirms that its terms
        // did not change.
        t -= std::move(foreign);
        FAIL() << "no refusal";
    } catch (const std::invalid_argument &e) {
        EXPECT_EQ(std::string(e.what()), kMismatch);
    }
    EXPECT_EQ(TermList(t), TermList(x));
}

// 40 pushes, with repeats and cancellations, against 40 plain insertions.
TEST_F(PolyAddTest, TermPipelineEqualsPlainInsertion) {
    std::mt19937 rng(11);
    std::vector<Poly::Term> terms;
    for (int i = 0; i < 40; ++i) {
        auto a = static_cast<IndexType>(rng() % 6), b = static_cast<IndexType>(rng() % 6);
        // Each seventh coefficient lies within the tolerance and must add nothing; the others are
        // whole numbers from -2 to 2, so many terms cancel. The random number is converted to int
        // before 2 is subtracted, since an unsigned difference would wrap around.
        double c = (i % 7 == 6) ? 1e-11 : static_cast<double>(static_cast<int>(rng() % 5) - 2);
        terms.emplace_back(i % 3 == 0 ? Symbols{a} : Symbols::Pair(a, b), c);
    }
    Poly plain = z;
    // Adds one single-term polynomial at a time, starting from the same polynomial z that the
    // pipeline's target holds in sparse form.
    for (const Poly::Term &term : terms) plain += Poly(alloc, term);

    Poly target = SparsePoly(alloc, {8}, {0, 1}, {2}, {1.0}, 8);  // z, in sparse form
    {
        Poly::TermPipeline pipeline(target);
        // Creating the pipeline already takes the target out of its sparse form, before a term is
        // pushed.
        EXPECT_EQ(target.sparse_form(), nullptr);
        for (const Poly::Term &term : terms) pipeline.Push(term);
        pipeline.Drain();
        // Draining a second time finds nothing waiting and must not add the last terms again.
        pipeline.Drain();
    }
    EXPECT_EQ(TermList(target), TermList(plain));

    Poly untouched = x;
    Poly::TermPipeline idle(untouched);
    idle.Drain();
    EXPECT_EQ(TermList(untouched), (TermVector{{{0}, 1.0}}));
}

TEST_F(PolyAddTest, TermPipelineFollowsMovedTarget) {
    Poly first = x;
    Poly::TermPipeline pipeline(first);
    // Pushed before the move and drained after it, so a term still waiting must end up in the new
    // target. Retarget has to be called before further pushes, because the pipeline otherwise
    // still refers to the moved-from polynomial.
    pipeline.Push({Symbols{1}, 2.0});
    Poly moved = std::move(first);
    pipeline.Retarget(moved);
    pipeline.Push({Symbols{0}, 1.0});
    pipeline.Drain();
    EXPECT_EQ(TermList(moved), (TermVector{{{0}, 2.0}, {{1}, 2.0}}));
}

// Random sums, differences and scalings against the reference, with operands
// in both forms.
class PolyArithmeticProperty : public ::testing::TestWithParam<unsigned> {};

TEST_P(PolyArithmeticProperty, MatchesReference) {
    constexpr IndexType kVars = 12;
    std::mt19937 rng(GetParam());
    auto alloc = MakeRealAllocator(kVars);
    // One draw in six is 1e-11, which counts as zero, and one in six is -1, 0 or 1, which makes
    // exact cancellations likely. As a divisor this can also give 0.
    auto random_coefficient = [&] {
        switch (rng() % 6) {
            case 0: return 1e-11;
            case 1: return static_cast<double>(static_cast<int>(rng() % 3)) - 1.0;
            default: return std::uniform_real_distribution<double>(-3, 3)(rng);
        }
    };
    auto random_poly = [&](ReferencePoly &ref) {
        Poly p;
        if (rng() % 2 == 0) {
            // Sparse: build the canonical form from reference terms of degree <= 2.
            std::map<std::pair<IndexType, IndexType>, double> entries;
            // The map sorts the entries by row and column, as the sparse form needs them. A
            // repeated pair overwrites the earlier value, so the reference is filled from the
            // finished map and not while drawing.
            for (int n = static_cast<int>(rng() % 30); n > 0; --n) {
                IndexType a = rng() % (kVars + 1), b = rng() % (kVars + 1);
                if (a > b) std::swap(a, b);
                if (b == kVars) std::swap(a, b);  // a linear term sits in the none row
                entries[{a, b}] = 1.0 + rng() % 5;
            }
            std::vector<std::uint32_t> rows, cols;
            std::vector<std::uint64_t> offsets{0};
            std::vector<double> values;
            for (const auto &[key, c] : entries) {
                // An offset is written when a new row starts and closes the row before it. Entries
                // (0,1), (0,3), (12,2) give rows {0, 12}, columns {1, 3, 2} and offsets {0, 2, 3}.
                if (rows.empty() || rows.back() != key.first) {
                    if (!rows.empty()) offsets.push_back(cols.size());
                    rows.push_back(key.first);
                }
                cols.push_back(key.second);
                values.push_back(c);
                std::vector<IndexType> ids;
                if (key.first != kVars) ids.push_back(key.first);
                if (key.second != kVars) ids.push_back(key.second);
                ref.AddTerm(ids, c);
            }
            // The form ends with the none row even when there is no linear term or constant.
            // Without entries this gives rows {12} and offsets {0, 0}, so there is always one
            // offset more than there are rows.
            if (rows.empty() || rows.back() != kVars) {
                if (!rows.empty()) offsets.push_back(cols.size());
                rows.push_back(kVars);
            }
            offsets.push_back(cols.size());
            return SparsePoly(alloc, rows, offsets, cols, values, kVars);
        }
        for (int n = static_cast<int>(rng() % 30); n > 0; --n) {
            std::vector<IndexType> ids;
            // Up to five ids with repeats, so this side also holds powers and degrees that the
            // sparse form cannot hold. The key has to be in ascending order.
            for (int k = static_cast<int>(rng() % 6); k > 0; --k) ids.push_back(rng() % kVars);
            std::sort(ids.begin(), ids.end());
            double c = random_coefficient();
            ref.AddTerm(ids, c);
            p += Poly(alloc, Poly::Term(Symbols(std::span<const IndexType>(ids)), c));
        }
        return p;
    };

    for (int round = 0; round < 200; ++round) {
        ReferencePoly ra, rb;
        Poly a = random_poly(ra);
        Poly b = random_poly(rb);
        // Checks the generator first, so that a failure further down points to the operation and
        // not to a badly built operand.
        ASSERT_TRUE(SameTerms(a, ra));
        ReferencePoly expected = ra;
        switch (rng() % 6) {
            case 0:
                expected += rb;
                ASSERT_TRUE(SameTerms(a + b, expected));
                break;
            case 1:
                expected += rb;
                a += b;
                ASSERT_TRUE(SameTerms(a, expected));
                break;
            case 2:
                expected += rb;
                a += std::move(b);
                ASSERT_TRUE(SameTerms(a, expected));
                break;
            case 3:
                expected -= rb;
                a -= b;
                ASSERT_TRUE(SameTerms(a, expected));
                break;
            case 4: {
                // At least a quarter of the factors are negligible, which has to clear the whole
                // polynomial and not scale it.
                double factor = rng() % 4 == 0 ? 1e-11 : random_coefficient();
                expected.Scale(factor);
                a *= factor;
                ASSERT_TRUE(SameTerms(a, expected));
                break;
            }
            default: {
                double divisor = random_coefficient();
                expected.Divide(divisor);
                ASSERT_TRUE(SameTerms(a / divisor, expected));
                break;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, PolyArithmeticProperty, ::testing::Values(1u, 2u, 3u, 4u));

// Large sums of a sparse form and a table: every form of the sum against the
// reference. The sum is a table, quadratic or cubic, and the operands keep
// their forms.
struct LargeSumCase {
    VariableType type;
    int table_degree;
};

class LargeSparseAndTableSum : public ::testing::TestWithParam<LargeSumCase> {};

TEST_P(LargeSparseAndTableSum, MatchesTheReferenceInEveryForm) {
    const auto &c = GetParam();
    // All variables share one type, so each run shows the large sum under one set of type rules.
    auto alloc = MakeAllocator(std::vector<VariableType>(3000, c.type));
    const auto sparse = RandomPoly(alloc, 120000, 2, 21, true);
    const auto table = RandomPoly(alloc, 120000, c.table_degree, 22, false);
    ASSERT_NE(sparse.poly.sparse_form(), nullptr);
    ASSERT_EQ(table.poly.sparse_form(), nullptr);
    // Confirms that repeated keys have not shrunk the operands below the size from which sums are
    // treated as large; a smaller sum would leave the large case untested.
    ASSERT_GE(sparse.poly.size() + table.poly.size(), std::size_t{PolyBuilder::kBufferedEstimate});
    ReferencePoly expected = sparse.reference;
    expected += table.reference;

    Poly in_place_table = table.poly;
    in_place_table += sparse.poly;
    Poly in_place_sparse = sparse.poly;
    in_place_sparse += table.poly;
    Poly moved = sparse.poly;
    moved += Poly(table.poly);
    // Both orders of `+`, both in-place directions and the rvalue form. The choice of receiver may
    // differ between them, but the terms, the table form and the allocator must not.
    const Poly sums[] = {sparse.poly + table.poly, table.poly + sparse.poly, in_place_table, in_place_sparse, moved};
    for (const Poly &sum : sums) {
        EXPECT_TRUE(SameTerms(sum, expected, kTolerance));
        EXPECT_EQ(sum.sparse_form(), nullptr);
        EXPECT_EQ(sum.allocator(), alloc);
    }
    // The operands keep their forms.
    EXPECT_NE(sparse.poly.sparse_form(), nullptr);
    EXPECT_EQ(table.poly.sparse_form(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Types, LargeSparseAndTableSum,
                         ::testing::Values(LargeSumCase{VariableType::Binary, 2}, LargeSumCase{VariableType::Ising, 2},
                                           LargeSumCase{VariableType::Integer, 2}, LargeSumCase{VariableType::Real, 2},
                                           LargeSumCase{VariableType::Integer, 3}, LargeSumCase{VariableType::Real, 3}));

TEST(LargeSparseAndTableSumAllocators, DifferentAllocatorsThrow) {
    auto one = MakeRealAllocator(3000);
    auto two = MakeRealAllocator(3000);
    const auto sparse = RandomPoly(one, 120000, 2, 23, true);
    const auto table = RandomPoly(two, 120000, 2, 24, false);
    // The unary plus turns each lambda into a plain function pointer, which gives the list a
    // single element type. The four cover `+` and `+=` with the sparse operand on either side.
    for (auto add : {+[](const Poly &a, const Poly &b) { return a + b; },
                     +[](const Poly &a, const Poly &b) { return b + a; },
                     +[](const Poly &a, const Poly &b) { Poly s = a; return s += b; },
                     +[](const Poly &a, const Poly &b) { Poly s = b; return s += a; }}) {
        try {
            (void)add(sparse.poly, table.poly);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), kMismatch);
        }
    }
}

// The term order that the addition rules give, written out on plain vectors:
// the receiver's terms in its order, then the source's; a key already there
// adds in place, and a sum within the zero tolerance is erased by moving the
// last term into its place.
class OrderModel {
  public:
    using Key = std::vector<IndexType>;
    using Sequence = std::vector<std::pair<Key, std::uint64_t>>;

    explicit OrderModel(const Poly &receiver) {
        for (const auto &[key, c] : receiver) Append(Key(key.begin(), key.end()), c);
    }

    void Add(const Poly &source) {
        for (const auto &[key, c] : source) {
            // A negligible coefficient in the source is skipped, even when its key is new.
            if (ReferencePoly::IsZero(c)) continue;
            Key ids(key.begin(), key.end());
            auto found = position_.find(ids);
            if (found == position_.end()) {
                Append(std::move(ids), c);
                continue;
            }
            const std::size_t at = found->second;
            const double sum = terms_[at].second + c;
            if (!ReferencePoly::IsZero(sum)) {
                terms_[at].second = sum;
                continue;
            }
            // The erased key leaves the index first, then the last term moves into the gap. With
            // terms A, B, C, cancelling A leaves C, B. If the erased term is already the last,
            // there is nothing to move.
            position_.erase(found);
            if (at + 1 != terms_.size()) {
                terms_[at] = std::move(terms_.back());
                // The moved term has a new place; with the old index a later addition to its key
                // would reach past the end or hit another term.
                position_[terms_[at].first] = at;
            }
            terms_.pop_back();
        }
    }

    // Keys and coefficient bits in order.
    Sequence Bits() const {
        Sequence out;
        // Comparing bits is stricter than comparing doubles: 0.0 and -0.0 differ, and a NaN equals
        // itself when its bits agree.
        for (const auto &[key, c] : terms_) out.emplace_back(key, std::bit_cast<std::uint64_t>(c));
        return out;
    }

  private:
    void Append(Key key, double c) {
        // The size before the append is the new term's index, and the key is copied into the map
        // before it is moved into the list.
        position_.emplace(key, terms_.size());
        terms_.emplace_back(std::move(key), c);
    }

    std::vector<std::pair<Key, double>> terms_;
    // Holds for each term the index it has in `terms_`; appending and erasing have to update both
    // members together.
    std::map<Key, std::size_t> position_;
};

// Reads a polynomial in its own iteration order into the model's format, so that the two can be
// compared directly.
OrderModel::Sequence SequenceBits(const Poly &p) {
    OrderModel::Sequence out;
    for (const auto &[key, c] : p) {
        out.emplace_back(OrderModel::Key(key.begin(), key.end()), std::bit_cast<std::uint64_t>(c));
    }
    return out;
}

// The expected sequence of receiver + source.
OrderModel::Sequence ExpectedSum(const Poly &receiver, const Poly &source) {
    OrderModel model(receiver);
    model.Add(source);
    return model.Bits();
}

// The sizes are numbers of terms drawn, and the table may end up smaller when keys repeat. `large`
// is compared with the real total before the sums are tested.
struct SparseTableOrderCase {
    VariableType type;
    std::size_t sparse_terms, table_terms;
    int table_degree;
    bool large;  // at least kBufferedEstimate terms in all
};

std::string DescribeOrderCase(const ::testing::TestParamInfo<SparseTableOrderCase> &info) {
    const auto &c = info.param;
    // The names are indexed by the numeric value of the variable type, so their order has to
    // follow the enumeration.
    static const char *names[] = {"Binary", "Ising", "Integer", "Real"};
    return std::string(names[static_cast<int>(c.type)]) + "_" + std::to_string(c.sparse_terms) + "_" +
           std::to_string(c.table_terms) + "_deg" + std::to_string(c.table_degree);
}

class SparseAndTableSumOrder : public ::testing::TestWithParam<SparseTableOrderCase> {
  protected:
    // A table whose terms partly repeat the sparse operand's keys: some cancel
    // exactly, some land within the tolerance, some stay; the rest are new.
    static Poly OverlappingTable(const std::shared_ptr<VariableAllocator> &alloc, const Poly &sparse,
                                 const SparseTableOrderCase &c) {
        const std::vector<Poly::Term> sparse_terms = detail::CollectTerms(sparse.begin(), sparse.end());
        const ReferencePoly normalizer(TypesOf(*alloc));
        // The seed comes from the sizes, so a case builds the same table on each run.
        std::mt19937 rng(static_cast<unsigned>(c.sparse_terms + c.table_terms));
        std::uniform_int_distribution<IndexType> id(0, static_cast<IndexType>(alloc->size() - 1));
        std::uniform_int_distribution<int> degree(0, c.table_degree);
        std::uniform_real_distribution<double> coefficient(-2.0, 2.0);
        std::vector<Poly::Term> terms;
        for (std::size_t t = 0; t < c.table_terms; ++t) {
            // Three draws in ten repeat a key c of the sparse operand: one adds -c and cancels,
            // one leaves about 5e-11 and must vanish too, one adds 0.5 c + 1 and normally stays,
            // so that c = 2 becomes 4. The other seven use random ids.
            const unsigned kind = rng() % 10;
            if (kind < 3) {
                const Poly::Term &repeated = sparse_terms[rng() % sparse_terms.size()];
                const double added = kind == 0 ? -repeated.second
                                     : kind == 1 ? -repeated.second + 5e-11
                                                 : 0.5 * repeated.second + 1.0;
                terms.emplace_back(repeated.first, added);
                continue;
            }
            std::vector<IndexType> ids(static_cast<std::size_t>(degree(rng)));
            for (auto &i : ids) i = id(rng);
            // Random ids may repeat or be out of order. Normalising applies the type rules, so
            // that a Binary square, for instance, does not enter the table as a separate key.
            const auto key = normalizer.Normalize(ids);
            terms.emplace_back(Symbols(std::span<const IndexType>(key)), coefficient(rng));
        }
        Poly table(alloc, 0.0);
        table.AddTerms(std::move(terms));
        return table;
    }
};

// Every road of a sum of a sparse form and a table gives the sequence of the
// model, keys and coefficient bits, in both operand orders.
TEST_P(SparseAndTableSumOrder, EveryRoadGivesTheModelSequence) {
    const auto &c = GetParam();
    auto alloc = MakeAllocator(std::vector<VariableType>(1200, c.type));
    const Poly sparse = RandomPoly(alloc, c.sparse_terms, 2, 31, true).poly;
    ASSERT_NE(sparse.sparse_form(), nullptr);
    const Poly table = OverlappingTable(alloc, sparse, c);
    ASSERT_EQ(table.sparse_form(), nullptr);
    ASSERT_EQ(table.Degree(), c.table_degree);
    // Fails when the sizes drawn no longer match the case's flag, so a case cannot slip to the
    // other side of the limit unnoticed.
    ASSERT_EQ(sparse.size() + table.size() >= PolyBuilder::kBufferedEstimate, c.large);

    // The model against the same sum built in single-term steps, each of
    // which inserts into a table one key at a time.
    const Poly &larger = sparse.size() < table.size() ? table : sparse;
    const Poly &smaller = sparse.size() < table.size() ? sparse : table;
    Poly steps(alloc, 0.0);
    for (const Poly *operand : {&larger, &smaller}) {
        for (const Poly::Term &term : *operand) steps += Poly(alloc, term);
    }
    // Checks the model itself before it serves as the standard. The single-term steps insert the
    // larger operand first and then the smaller one, as the model does.
    ASSERT_EQ(SequenceBits(steps), ExpectedSum(larger, smaller));

    // The pointers allow the same checks to run with either operand on the left. For `+` the
    // expected sequence does not change with the side, since the larger operand leads.
    for (const auto &[x, y] : {std::pair{&sparse, &table}, std::pair{&table, &sparse}}) {
        const std::string order = x == &sparse ? "sparse, table" : "table, sparse";
        EXPECT_EQ(SequenceBits(*x + *y), ExpectedSum(larger, smaller)) << "+ of " << order;

        // In place: the other operand receives when it is larger by more than
        // an eighth of its own size.
        const bool copy_receives = y->size() <= x->size() + y->size() / 8;
        Poly in_place = *x;
        in_place += *y;
        EXPECT_EQ(SequenceBits(in_place), copy_receives ? ExpectedSum(*x, *y) : ExpectedSum(*y, *x))
            << "+= of " << order;

        // An rvalue operand receives whenever it is larger.
        Poly moved_into = *x;
        // The rvalue is a copy made for this call, so the operand remains available for the next
        // pass of the loop.
        moved_into += Poly(*y);
        EXPECT_EQ(SequenceBits(moved_into), y->size() > x->size() ? ExpectedSum(*y, *x) : ExpectedSum(*x, *y))
            << "+= rvalue of " << order;
    }
    EXPECT_NE(sparse.sparse_form(), nullptr);
}

// Below and above the size from which sums of arrays speculate on a sparse
// form (65,536 terms in all); a table larger by more than an eighth makes the
// in-place sum copy and receive into it.
INSTANTIATE_TEST_SUITE_P(Sizes, SparseAndTableSumOrder,
                         ::testing::Values(SparseTableOrderCase{VariableType::Binary, 3000, 2600, 2, false},
                                           SparseTableOrderCase{VariableType::Ising, 2600, 3000, 2, false},
                                           SparseTableOrderCase{VariableType::Integer, 2000, 3000, 3, false},
                                           SparseTableOrderCase{VariableType::Real, 3000, 3000, 3, false},
                                           SparseTableOrderCase{VariableType::Binary, 160000, 140000, 2, true},
                                           SparseTableOrderCase{VariableType::Ising, 140000, 160000, 2, true},
                                           SparseTableOrderCase{VariableType::Integer, 100000, 150000, 3, true},
                                           SparseTableOrderCase{VariableType::Real, 150000, 130000, 3, true}),
                         DescribeOrderCase);

// A table sized once for the sum: many small additions keep it growing
// geometrically, and the sum of two large tables equals the reference.
TEST(TableSums, LargeAndRepeatedAdditionsMatchTheReference) {
    auto alloc = MakeRealAllocator(300);
    const auto a = RandomPoly(alloc, 20000, 3, 25, false);
    const auto b = RandomPoly(alloc, 20000, 3, 26, false);
    ReferencePoly expected = a.reference;
    expected += b.reference;
    EXPECT_TRUE(SameTerms(a.poly + b.poly, expected, kTolerance));

    Poly running(alloc, 0.0);
    ReferencePoly running_reference(TypesOf(*alloc));
    // Adds 50 polynomials of at most 40 terms to one target, sparse forms on even seeds and tables
    // on odd ones, so the target grows in small steps from both kinds of operand.
    for (std::uint32_t seed = 0; seed < 50; ++seed) {
        const auto small = RandomPoly(alloc, 40, 2, 100 + seed, seed % 2 == 0);
        running += small.poly;
        running_reference += small.reference;
    }
    EXPECT_TRUE(SameTerms(running, running_reference, kTolerance));
}

// --- Scaling and division --------------------------------------------------------

class PolyScaleTest : public ::testing::Test {
  protected:
    std::shared_ptr<VariableAllocator> alloc = MakeRealAllocator(4);
    Poly x = Var(alloc, 0), y = Var(alloc, 1);
};

TEST_F(PolyScaleTest, NegligibleFactorClearsAndKeepsAllocator) {
    // A factor of exactly -1e-10 already counts as zero, so the tolerance includes its limit and
    // ignores the sign.
    for (double factor : {1e-11, -1e-10, 0.0}) {
        for (Poly p : {x + y, SparsePoly(alloc, {4}, {0, 2}, {0, 4}, {1.0, 2.0}, 4)}) {
            p *= factor;
            EXPECT_EQ(p.size(), 0u);
            EXPECT_EQ(p.sparse_form(), nullptr);
            EXPECT_EQ(p.allocator(), alloc);
        }
    }
}

TEST_F(PolyScaleTest, ScalingErasesTermsThatVanish) {
    // 1e-6 * 1e-5 = 1e-11 falls within the tolerance and the term goes, although neither the
    // coefficient nor the factor is negligible by itself.
    Poly p = TermPoly(alloc, Symbols{0}, 1e-6) + y;
    p *= 1e-5;
    EXPECT_EQ(TermList(p), (TermVector{{{1}, 1e-5}}));
    // The term moved into an erased place is examined as well.
    Poly q = TermPoly(alloc, Symbols{0}, 1e-6) + TermPoly(alloc, Symbols{2}, 2e-6) + TermPoly(alloc, Symbols{1}, 3e-6);
    // All three products, 1e-11, 2e-11 and 3e-11, vanish. Erasing the first moves the last into
    // its place, so a loop that went straight on to the next place would leave that one behind.
    q *= 1e-5;
    EXPECT_EQ(q.size(), 0u);
    Poly r = x + y;
    // The factor and both products are 2e-10, just past the tolerance, so the terms stay.
    r *= 2e-10;
    EXPECT_EQ(TermList(r), (TermVector{{{0}, 2e-10}, {{1}, 2e-10}}));
}

TEST_F(PolyScaleTest, SparseFormScaledInPlaceOrLeft) {
    Poly p = SparsePoly(alloc, {4}, {0, 2}, {0, 1}, {2e-6, 4.0}, 4);
    Poly kept = p;
    kept *= 3.0;
    ASSERT_NE(kept.sparse_form(), nullptr);
    // `kept` shared its form with `p`. Scaling has to give it a form of its own, or `p` would be
    // scaled as well.
    EXPECT_NE(kept.sparse_form(), p.sparse_form());
    EXPECT_EQ(TermList(kept), (TermVector{{{0}, 6e-6}, {{1}, 12.0}}));
    // 2e-11 would fall within the tolerance: the table takes over.
    p *= 1e-5;
    EXPECT_EQ(p.sparse_form(), nullptr);
    EXPECT_EQ(TermList(p), (TermVector{{{1}, 4e-5}}));
}

TEST_F(PolyScaleTest, DivisionByNumbers) {
    // Division by zero follows floating-point rules instead of throwing: the term stays with an
    // infinite coefficient that has the sign of the old one. A NaN divisor likewise leaves a term,
    // with NaN.
    Poly inf = x / 0.0;
    ASSERT_EQ(inf.size(), 1u);
    EXPECT_EQ(inf.FrontTerm().second, kInf);
    Poly minus_inf = TermPoly(alloc, Symbols{0}, -2.0) / 0.0;
    EXPECT_EQ(minus_inf.FrontTerm().second, -kInf);
    EXPECT_TRUE(std::isnan((x / std::nan("")).FrontTerm().second));
    // 1e-6 / 1e7 = 1e-13 falls within the tolerance, so a quotient drops terms just as a product
    // does.
    EXPECT_EQ((TermPoly(alloc, Symbols{0}, 1e-6) / 1e7).size(), 0u);
    Poly half = (x + y) / 2.0;
    EXPECT_EQ(TermList(half), (TermVector{{{0}, 0.5}, {{1}, 0.5}}));
    EXPECT_EQ(half.allocator(), alloc);

    Poly sparse = SparsePoly(alloc, {4}, {0, 2}, {0, 1}, {2.0, 4.0}, 4);
    Poly divided = sparse / 0.0;
    // Infinite coefficients are not near zero, so no entry has to go and the sparse form is kept.
    ASSERT_NE(divided.sparse_form(), nullptr);
    EXPECT_EQ(TermList(divided), (TermVector{{{0}, kInf}, {{1}, kInf}}));
    // 0.2 / 1e10 falls within the tolerance: the copy leaves its form.
    Poly small = SparsePoly(alloc, {4}, {0, 2}, {0, 1}, {0.2, 4.0}, 4);
    // 0.2 / 1e10 = 2e-11 has to be removed, which turns the result into a table. This must happen
    // on the copy; the checks below confirm that the operand keeps its form and both terms.
    Poly left = small / 1e10;
    EXPECT_EQ(left.sparse_form(), nullptr);
    EXPECT_EQ(TermList(left), (TermVector{{{1}, 4.0 / 1e10}}));
    EXPECT_NE(small.sparse_form(), nullptr);
    EXPECT_EQ(TermList(small), (TermVector{{{0}, 0.2}, {{1}, 4.0}}));
}

class PolyDivideTest : public ::testing::TestWithParam<bool> {};

TEST_P(PolyDivideTest, InPlaceEqualsTheQuotient) {
    auto alloc = MakeRealAllocator(5);
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        auto [p, ref] = RandomPoly(alloc, 8, 2, seed, GetParam());
        // The divisors include 1e12, which can push coefficients down to the tolerance, and 0,
        // which makes them infinite. The in-place result is held against the reference and against
        // the `/` operator.
        for (double divisor : {3.0, -0.5, 1e12, 0.0}) {
            Poly q = p;
            q /= divisor;
            ReferencePoly expected = ref;
            expected.Divide(divisor);
            EXPECT_TRUE(SameTerms(q, expected, 1e-12)) << divisor;
            EXPECT_TRUE(SameTerms(q, ReferencePoly::Of(p / divisor)));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, PolyDivideTest, ::testing::Values(false, true));

// --- Products -------------------------------------------------------------------


// --- Randomized products against the reference ---------------------------

struct ProductCase {
    // The operands may differ in number of terms, degree and form, while all variables of a case
    // have the same type.
    VariableType type;
    std::size_t variables;
    std::size_t terms_a, terms_b;
    int degree_a, degree_b;
    bool sparse_a, sparse_b;
};

std::string Describe(const ::testing::TestParamInfo<ProductCase> &info) {
    const auto &c = info.param;
    static const char *names[] = {"Binary", "Ising", "Integer", "Real"};
    // Builds names such as Binary_40x30_deg11 or Ising_40x30_deg21_sa, where the digits are the
    // two degrees and the endings mark sparse operands. The names must differ between cases.
    return std::string(names[static_cast<int>(c.type)]) + "_" + std::to_string(c.terms_a) + "x" +
           std::to_string(c.terms_b) + "_deg" + std::to_string(c.degree_a) + std::to_string(c.degree_b) +
           (c.sparse_a ? "_sa" : "") + (c.sparse_b ? "_sb" : "");
}

class RandomProduct : public ::testing::TestWithParam<ProductCase> {};

TEST_P(RandomProduct, MatchesReferenceAtOneAndManyThreads) {
    const auto &c = GetParam();
    auto alloc = MakeAllocator(std::vector<VariableType>(c.variables, c.type));
    for (std::uint32_t seed : {1u, 2u}) {
        auto a = RandomPoly(alloc, c.terms_a, c.degree_a, seed, c.sparse_a);
        // The shifted seed keeps the second operand from repeating the draws of the first.
        auto b = RandomPoly(alloc, c.terms_b, c.degree_b, seed + 50, c.sparse_b);
        const ReferencePoly expected = a.reference.Times(b.reference);
        for (std::size_t threads : {1u, 8u}) {
            // Sets the thread count for this pass of the loop; one reference serves both counts,
            // so the result may not depend on it.
            ScopedThreads scope(threads);
            const Poly product = a.poly * b.poly;
            EXPECT_TRUE(SameTerms(product, expected, kTolerance)) << threads << " threads";
            EXPECT_EQ(product.allocator(), alloc);
            // The in-place forms must leave `a.poly` and `b.poly` as they are for the next thread
            // count, so they work on copies.
            Poly in_place = a.poly;
            in_place *= b.poly;
            EXPECT_TRUE(SameTerms(in_place, expected, kTolerance));
            Poly moved = a.poly;
            moved *= Poly(b.poly);
            EXPECT_TRUE(SameTerms(moved, expected, kTolerance));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Types, RandomProduct,
    ::testing::Values(ProductCase{VariableType::Binary, 30, 40, 30, 1, 1, false, false},
                      ProductCase{VariableType::Ising, 30, 40, 30, 2, 1, true, false},
                      ProductCase{VariableType::Integer, 30, 40, 30, 2, 2, false, true},
                      ProductCase{VariableType::Real, 30, 40, 30, 3, 1, false, false},
                      // Big enough for several chunks.
                      ProductCase{VariableType::Binary, 60, 150, 120, 1, 1, true, true},
                      ProductCase{VariableType::Ising, 60, 150, 120, 2, 1, true, false},
                      ProductCase{VariableType::Integer, 60, 150, 120, 2, 2, false, false},
                      ProductCase{VariableType::Real, 60, 150, 120, 3, 2, false, false},
                      ProductCase{VariableType::Real, 3000, 150, 120, 1, 1, false, false},
                      ProductCase{VariableType::Real, 3000, 20, 20, 1, 1, false, true}),
    Describe);

// A sparse product gathers its chunks' terms in chunk order, so the build
// sums every key in the serial order: the result is the same to the bit.
TEST(PolyMultiply, SparseProductIsTheSameForAnyChunkCount) {
    // Binary x*x = x gives linear keys three contributions each.
    auto alloc = MakeAllocator(std::vector<VariableType>(300, VariableType::Binary));
    auto a = RandomPoly(alloc, 600, 1, 3, true);
    auto b = RandomPoly(alloc, 600, 1, 4, false);
    // Makes sure that the work is really split with eight threads; with a single chunk the
    // comparison below would show nothing.
    ASSERT_GT(detail::MultiplyChunkCount(a.poly.size(), b.poly.size(), 1, 1, 8, 8), 4u);
    Poly serial, parallel;
    {
        ScopedThreads scope(1);
        serial = a.poly * b.poly;
    }
    {
        ScopedThreads scope(8);
        parallel = a.poly * b.poly;
    }
    // Both factors are linear, so a product has at most degree 2 and fits the sparse form.
    ASSERT_NE(serial.sparse_form(), nullptr);
    ASSERT_NE(parallel.sparse_form(), nullptr);
    EXPECT_EQ(parallel.sparse_form()->col_ids, serial.sparse_form()->col_ids);
    EXPECT_EQ(parallel.sparse_form()->values, serial.sparse_form()->values);
}

TEST(PolyMultiply, ProductInsidePoolTaskIsSerialAndEqual) {
    ScopedThreads scope(4);
    auto alloc = MakeAllocator(std::vector<VariableType>(40, VariableType::Integer));
    auto a = RandomPoly(alloc, 120, 2, 5);
    auto b = RandomPoly(alloc, 100, 1, 6);
    const ReferencePoly expected = a.reference.Times(b.reference);
    // Three pool tasks multiply the same two operands at once, so the operands are read
    // concurrently. Each product is itself started from inside a task of the pool that larger
    // products would use.
    auto products = GlobalThreadPool.ParallelCollect<std::uint64_t>(
        0, 3, 3, [&](std::uint64_t, std::uint64_t) { return a.poly * b.poly; });
    for (const Poly &p : products) EXPECT_TRUE(SameTerms(p, expected, kTolerance));
}

// --- Type rules and small cases --------------------------------------------

class PolyMultiplyTest : public ::testing::Test {
  protected:
    // x0, x1: Binary; s2, s3, s4: Ising; n5, n6: Integer.
    std::shared_ptr<VariableAllocator> alloc = MakeAllocator(
        {VariableType::Binary, VariableType::Binary, VariableType::Ising, VariableType::Ising, VariableType::Ising,
         VariableType::Integer, VariableType::Integer});
    Poly x = Var(alloc, 0), y = Var(alloc, 1), s = Var(alloc, 2), t = Var(alloc, 3), u = Var(alloc, 4),
         n = Var(alloc, 5), m = Var(alloc, 6);
};

TEST_F(PolyMultiplyTest, VariableTypeRules) {
    EXPECT_EQ(TermList(x * x), (TermVector{{{0}, 1.0}}));
    EXPECT_EQ(TermList(s * s), (TermVector{{{}, 1.0}}));
    // The shared s appears twice and becomes 1, which leaves t u. When both variables are shared,
    // as in the next line, the product is the constant 1.
    EXPECT_EQ(TermList((s * t) * (s * u)), (TermVector{{{3, 4}, 1.0}}));
    EXPECT_EQ(TermList((s * t) * (s * t)), (TermVector{{{}, 1.0}}));
    EXPECT_EQ(TermList(n * n), (TermVector{{{5, 5}, 1.0}}));
    EXPECT_EQ(TermList(n * (n * m)), (TermVector{{{5, 5, 6}, 1.0}}));
    EXPECT_EQ(TermList(x * y), TermList(y * x));
    EXPECT_EQ(TermList(y * x), (TermVector{{{0, 1}, 1.0}}));
}

TEST_F(PolyMultiplyTest, BinaryAndIsingSquaresOfSums) {
    const Poly p = x + y;
    const Poly q = s + t;
    ReferencePoly binary(TypesOf(*alloc)), ising(TypesOf(*alloc));
    // x * x = x, so the square of x + y is x + y + 2xy. For Ising variables s * s = 1, so the
    // square of s + t is 1 + 1 + 2st = 2 + 2st.
    binary.AddTerm({0}, 1);
    binary.AddTerm({1}, 1);
    binary.AddTerm({0, 1}, 2);
    ising.AddTerm({}, 2);
    ising.AddTerm({2, 3}, 2);
    EXPECT_TRUE(SameTerms(p * p, binary));
    EXPECT_TRUE(SameTerms(q * q, ising));
}

TEST_F(PolyMultiplyTest, ConstantAndZeroFactors) {
    const Poly zero;
    const Poly three(3.0);
    EXPECT_EQ((zero * (x + y)).size(), 0u);
    EXPECT_EQ(((x + y) * zero).size(), 0u);
    const Poly scaled = three * (x + Poly(1.0));
    EXPECT_EQ(TermList(scaled), (TermVector{{{0}, 3.0}, {{}, 3.0}}));
    // The constant has no allocator, so the product takes the other factor's. With two such
    // constants there is none to take, as the last check shows.
    EXPECT_EQ(scaled.allocator(), alloc);
    EXPECT_EQ(TermList(three * Poly(4.0)), (TermVector{{{}, 12.0}}));
    EXPECT_EQ((three * Poly(4.0)).allocator(), nullptr);
}

TEST_F(PolyMultiplyTest, MixedAllocatorsThrowUnlessOneFactorIsConstant) {
    auto other = MakeAllocator({VariableType::Binary});
    const Poly z = Var(other, 0);
    try {
        (void)(x * z);
        FAIL() << "no exception";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), kMismatch);
    }
    Poly left = x + y;
    const auto before = TermList(left);
    EXPECT_THROW(left *= z, std::invalid_argument);
    EXPECT_THROW(left *= Poly(z), std::invalid_argument);
    // Both refused in-place products must leave the target with its old terms and allocator.
    EXPECT_EQ(TermList(left), before);
    EXPECT_EQ(left.allocator(), alloc);
    // A constant or zero factor of the other allocator is no mismatch.
    const Poly two(other, 2.0);
    // Unlike a sum, a product accepts a factor from another allocator when it has no variables,
    // since it merely scales the terms.
    EXPECT_EQ(TermList(x * two), (TermVector{{{0}, 2.0}}));
    EXPECT_EQ((x * Poly(other, 0.0)).size(), 0u);
}

TEST_F(PolyMultiplyTest, InPlaceShortcuts) {
    Poly zero(0.0);
    // The result is zero whatever `x` holds, but the target still takes over its allocator. In the
    // opposite case further down, multiplying by an empty polynomial keeps the target's own.
    zero *= x;
    EXPECT_EQ(zero.size(), 0u);
    EXPECT_EQ(zero.allocator(), alloc);

    Poly two(2.0);
    two *= x + Poly(1.0);
    EXPECT_EQ(TermList(two), (TermVector{{{0}, 2.0}, {{}, 2.0}}));
    EXPECT_EQ(two.allocator(), alloc);

    Poly p = x + y;
    p *= Poly();
    EXPECT_EQ(p.size(), 0u);
    EXPECT_EQ(p.allocator(), alloc);

    Poly q = x + y;
    q *= Poly(-1.5);
    EXPECT_EQ(TermList(q), (TermVector{{{0}, -1.5}, {{1}, -1.5}}));
}

TEST_F(PolyMultiplyTest, AliasedInPlaceProductInBothForms) {
    const Poly map_form = n + m + Poly(1.0);
    auto sparse = RandomPoly(alloc, 30, 1, 9, true);
    ASSERT_NE(sparse.poly.sparse_form(), nullptr);
    for (const auto &[poly, reference] :
         {std::pair{map_form, ReferencePoly::Of(map_form, TypesOf(*alloc))}, std::pair{sparse.poly, sparse.reference}}) {
        const ReferencePoly expected = reference.Times(reference);
        Poly p = poly;
        // The target is also the second factor, so the product has to be finished before the
        // target is overwritten. The move from itself below must not empty the factor first.
        p *= p;
        EXPECT_TRUE(SameTerms(p, expected, kTolerance));
        Poly q = poly;
        q *= std::move(q);
        EXPECT_TRUE(SameTerms(q, expected, kTolerance));
    }
    Poly c(3.0);
    c *= c;
    EXPECT_EQ(TermList(c), (TermVector{{{}, 9.0}}));
}

TEST_F(PolyMultiplyTest, FactorsStayInTheirForm) {
    auto a = RandomPoly(alloc, 20, 1, 11, true);
    ASSERT_NE(a.poly.sparse_form(), nullptr);
    // Keeps a hold on the form from before the products. The same pointer afterwards shows that
    // multiplying did not turn the factor into a table, whichever side it stood on.
    const auto form = a.poly.sparse_form();
    (void)(a.poly * (x + n));
    (void)((x + n) * a.poly);
    EXPECT_EQ(a.poly.sparse_form(), form);
}

// A failing chunk reaches the caller after every chunk has finished, and the
// buffers made so far go with it.
TEST(PolyBuilderParallel, ThrowingChunkPropagatesAndLeavesNoResult) {
    ScopedThreads scope(4);
    auto alloc = MakeRealAllocator(10);
    PolyBuilder builder(alloc, 100000);
    EXPECT_THROW(GlobalThreadPool.ParallelCollect<std::uint64_t>(0, 4, 4,
                                                                 [&](std::uint64_t c, std::uint64_t) {
                                                                     PolyBuilder::Buffer buffer(
                                                                         builder.allocator(),
                                                                         builder.variable_count(),
                                                                         builder.speculative(), 10);
                                                                     buffer.AddLinearTerm(1, 1.0);
                                                                     // Thrown after a term has been added, so the
                                                                     // abandoned buffer is not an empty one. The other
                                                                     // three chunks return theirs normally, and the
                                                                     // caller still has to see bad_alloc.
                                                                     if (c == 1) throw std::bad_alloc();
                                                                     return buffer;
                                                                 }),
                 std::bad_alloc);
    // No buffer was handed to the builder, so it builds a polynomial without terms and remains
    // usable after the failure.
    const Poly result = builder.Build();
    EXPECT_EQ(result.size(), 0u);
}

}  // namespace
}  // namespace libzel::testing
