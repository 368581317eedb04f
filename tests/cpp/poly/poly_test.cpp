/*
 * Checks Poly in its two representations, a table of terms and a shared sparse form made of row
 * arrays, through construction, copying, moving, iteration, addition, comparison and simple reads.
 * Most cases build small polynomials over the fixture's allocator and compare TermList output,
 * which pins the order of terms as well as their values. Leaving the sparse form shows as
 * sparse_form() turning null. The trace cases run in child processes that install their own log
 * sink and report back through the exit code and stderr.
 */
#include "libzel/poly/poly.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "libzel/process/log.hpp"
#include "poly_support.hpp"
#include "../shared_constants.hpp"

namespace libzel::testing {
namespace {


class PolyTest : public ::testing::Test {
  protected:
    // Must stay the first member: members initialize in declaration order, and the variables below
    // are built from this allocator. It holds ids 0 to 3, so a none id of 4 lies just past the
    // last variable.
    std::shared_ptr<VariableAllocator> alloc = MakeRealAllocator(4);
    Poly x0 = Var(alloc, 0), x1 = Var(alloc, 1), x2 = Var(alloc, 2);

    // 2*x0*x1 + 3*x1 - 1 with none id 2.
    Poly Sample() const { return SparsePoly(alloc, {0, 2}, {0, 1, 3}, {1, 1, 2}, {2, 3, -1}, 2); }
};

// A constant of 1e-11 falls within the zero tolerance and stores no term, yet the polynomial still
// keeps the allocator it was given.
TEST_F(PolyTest, ConstructionFromNumbers) {
    EXPECT_EQ(Poly(1e-11).size(), 0u);
    Poly c(2.5);
    EXPECT_EQ(TermList(c), (TermVector{{{}, 2.5}}));
    EXPECT_EQ(c.allocator(), nullptr);
    Poly bound(alloc, 1e-11);
    EXPECT_EQ(bound.size(), 0u);
    EXPECT_EQ(bound.allocator(), alloc);
    EXPECT_EQ(TermList(Poly(alloc, -4.0)), (TermVector{{{}, -4.0}}));
    Poly def;
    EXPECT_EQ(def.size(), 0u);
    // Zero buckets shows that default construction sets up no table at all, not merely an empty
    // one.
    EXPECT_EQ(def.terms().bucket_count(), 0u);
    EXPECT_EQ(def.sparse_form(), nullptr);
}

// A key alone gets coefficient 1. The last check sits exactly on the tolerance, 1e-10, and must
// store nothing.
TEST_F(PolyTest, ConstructionFromKeyAndTerm) {
    EXPECT_EQ(TermList(Var(alloc, 3)), (TermVector{{{3}, 1.0}}));
    EXPECT_EQ(TermList(TermPoly(alloc, Symbols{0, 1}, -2.0)), (TermVector{{{0, 1}, -2.0}}));
    EXPECT_EQ(TermPoly(alloc, Symbols{0}, 1e-10).size(), 0u);
}

// Both ends of the tolerance count as zero; infinities and NaN never do.
struct ToleranceCase {
    // The coefficient offered to each constructor and addition below.
    double value;
    // True if the value must end up as a stored term.
    bool kept;
};

class ZeroToleranceTest : public ::testing::TestWithParam<ToleranceCase> {};

// The same cutoff has to hold for constructors, for adding a number and for adding a polynomial;
// otherwise equal sums could differ in term count depending on how they were built.
TEST_P(ZeroToleranceTest, AppliesToEveryWayOfStoring) {
    auto [value, kept] = GetParam();
    auto alloc = MakeRealAllocator(1);
    std::size_t expected = kept ? 1 : 0;
    EXPECT_EQ(Poly(value).size(), expected);
    EXPECT_EQ(Poly(alloc, value).size(), expected);
    EXPECT_EQ(TermPoly(alloc, Symbols{0}, value).size(), expected);
    Poly sum;
    sum += value;
    EXPECT_EQ(sum.size(), expected);
    Poly x = Var(alloc, 0);
    x += Poly(value);
    // The variable itself is one term, so a kept constant makes two and a dropped one leaves one.
    EXPECT_EQ(x.size(), 1 + expected);
}

// The cutoff lies between 1e-10 (dropped) and 2e-10 (kept) on both sides of zero. NaN guards the
// direction of the comparison: a check written as "not greater than the tolerance" would drop it,
// because comparisons with NaN are false.
INSTANTIATE_TEST_SUITE_P(Edges, ZeroToleranceTest,
                         ::testing::Values(ToleranceCase{1e-10, false}, ToleranceCase{-1e-10, false},
                                           ToleranceCase{0.0, false}, ToleranceCase{2e-10, true},
                                           ToleranceCase{-2e-10, true}, ToleranceCase{kInf, true},
                                           ToleranceCase{-kInf, true}, ToleranceCase{kNaN, true}));

// Copying a sparse polynomial copies the pointer to its form. When the copy then leaves the form
// through Expression(), the original must still hold it.
TEST_F(PolyTest, CopySharesFormAndCopiesTable) {
    Poly sparse = Sample();
    Poly copy(sparse);
    EXPECT_EQ(copy.sparse_form(), sparse.sparse_form());
    copy.Expression();
    EXPECT_EQ(copy.sparse_form(), nullptr);
    EXPECT_NE(sparse.sparse_form(), nullptr);

    // Tables are not shared: the constant added to the copy makes three terms there and leaves two
    // in the original.
    Poly map = x0 + x1;
    Poly map_copy = map;
    map_copy += 1.0;
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(map_copy.size(), 3u);
    EXPECT_EQ(map_copy.allocator(), alloc);
}

TEST_F(PolyTest, MoveEmptiesSource) {
    // The loop variable is a copy by value, since elements of an initializer list are const and
    // could not be moved from. One pass covers the sparse form, the other the table.
    for (Poly source : {Sample(), x0 + x1}) {
        auto before = TermList(source);
        Poly target(std::move(source));
        EXPECT_EQ(TermList(target), before);
        EXPECT_EQ(target.allocator(), alloc);
        // Reading the moved-from object is intended here: it must look like a default-constructed
        // polynomial, without allocator, form or buckets.
        EXPECT_EQ(source.allocator(), nullptr);
        EXPECT_EQ(source.sparse_form(), nullptr);
        EXPECT_EQ(source.size(), 0u);
        EXPECT_EQ(source.terms().bucket_count(), 0u);

        Poly assigned;
        assigned = std::move(target);
        EXPECT_EQ(TermList(assigned), before);
        // Going through a reference makes the next assignment a self-move, which must keep the
        // terms instead of clearing them.
        Poly &same = assigned;
        assigned = std::move(same);
        EXPECT_EQ(TermList(assigned), before);
    }
}

TEST_F(PolyTest, SparseFormReadsInStorageOrder) {
    // Row 0 owns entry 0, column 1, which gives key {0, 1}. Row 2 is the none row and owns entries
    // 1 and 2: column 1 gives the linear key {1}, and column 2, the none id itself, gives the
    // constant.
    EXPECT_EQ(TermList(Sample()), (TermVector{{{0, 1}, 2.0}, {{1}, 3.0}, {{}, -1.0}}));
    // The zero polynomial still has its none row, with the equal offsets {0, 0}.
    Poly zero = SparsePoly(alloc, {4}, {0, 0}, {}, {}, 4);
    EXPECT_EQ(zero.size(), 0u);
    EXPECT_EQ(zero.begin(), zero.end());
    EXPECT_EQ(TermList(SparsePoly(alloc, {4}, {0, 1}, {4}, {5.0}, 4)), (TermVector{{{}, 5.0}}));
    // Squares, several rows, and an empty none row.
    Poly rows = SparsePoly(alloc, {0, 1, 3}, {0, 2, 3, 3}, {0, 2, 1}, {1.5, -2, 4}, 3);
    EXPECT_EQ(TermList(rows), (TermVector{{{0, 0}, 1.5}, {{0, 2}, -2.0}, {{1, 1}, 4.0}}));
    // Leaving the form keeps that order in the table.
    Poly left = rows;
    left.Expression();
    EXPECT_EQ(TermList(left), TermList(rows));
}

TEST_F(PolyTest, IteratorCopiesAndCollects) {
    Poly p = Sample();
    auto it = p.begin();
    // Postfix increment returns the old position, so the copy must go on showing the first term
    // while the original has moved to the second.
    auto copy = it++;
    EXPECT_EQ(copy->first, (Symbols{0, 1}));
    EXPECT_EQ(it->first, (Symbols{1}));
    EXPECT_NE(it, copy);
    auto terms = detail::CollectTerms(p.begin(), p.end());
    ASSERT_EQ(terms.size(), 3u);
    EXPECT_EQ(terms[2].first, Symbols());
    EXPECT_EQ(terms[2].second, -1.0);
    // The table iterates in insertion order, not by id, so x2 comes before x0.
    Poly map = x2 + x0;
    auto map_terms = detail::CollectTerms(map.begin(), map.end());
    ASSERT_EQ(map_terms.size(), 2u);
    EXPECT_EQ(map_terms[0].first, (Symbols{2}));
    EXPECT_TRUE(detail::CollectTerms(Poly().begin(), Poly().end()).empty());
}

TEST_F(PolyTest, AddingConstants) {
    Poly sparse = Sample();
    auto form = sparse.sparse_form();
    // A number within the tolerance changes nothing, so the polynomial must keep the very same
    // form object.
    sparse += 1e-11;
    EXPECT_EQ(sparse.sparse_form(), form);
    // This cancels the constant -1. The sum leaves the sparse form, and the constant's term is
    // removed, not stored as zero.
    sparse += 1.0;
    EXPECT_EQ(sparse.sparse_form(), nullptr);
    EXPECT_EQ(TermList(sparse), (TermVector{{{0, 1}, 2.0}, {{1}, 3.0}}));
    Poly p = x0;
    p += 2.0;
    p += -2.0;
    EXPECT_EQ(TermList(p), (TermVector{{{0}, 1.0}}));
    p += 1.5;
    p += 1.0;
    EXPECT_EQ(TermList(p), (TermVector{{{0}, 1.0}, {{}, 2.5}}));
}

// Degree is the length of the longest key, repeats included, so {0, 1, 1, 3, 3} counts 5. The zero
// polynomial has degree -1, which sets it apart from a nonzero constant with degree 0.
TEST_F(PolyTest, DegreeAndFrontTerm) {
    EXPECT_EQ(Poly().Degree(), -1);
    EXPECT_EQ(Poly(3.0).Degree(), 0);
    Poly xy = TermPoly(alloc, Symbols{0, 1}, 1.0);
    xy += 3.0;
    EXPECT_EQ(xy.Degree(), 2);
    EXPECT_EQ(TermPoly(alloc, Symbols{0, 1, 1, 3, 3}, 1.0).Degree(), 5);
    EXPECT_EQ(Sample().Degree(), 2);
    // Only the none row exists here: column 1 is linear and column 4 the constant, so the degree
    // is 1. The next two lines cut it down to the constant alone and then to nothing.
    EXPECT_EQ(SparsePoly(alloc, {4}, {0, 2}, {1, 4}, {1, 2}, 4).Degree(), 1);
    EXPECT_EQ(SparsePoly(alloc, {4}, {0, 1}, {4}, {2}, 4).Degree(), 0);
    EXPECT_EQ(SparsePoly(alloc, {4}, {0, 0}, {}, {}, 4).Degree(), -1);
    EXPECT_EQ(Sample().FrontTerm(), (Poly::Term(Symbols{0, 1}, 2.0)));
    EXPECT_EQ(xy.FrontTerm(), (Poly::Term(Symbols{0, 1}, 1.0)));
}

// Conversion works for the zero polynomial and for a lone constant. A term with a variable makes
// it throw std::bad_cast, even with a constant beside it.
TEST_F(PolyTest, ValueOfConstants) {
    EXPECT_EQ(static_cast<double>(Poly()), 0.0);
    EXPECT_EQ(static_cast<double>(Poly(7.0)), 7.0);
    EXPECT_EQ(static_cast<double>(SparsePoly(alloc, {4}, {0, 1}, {4}, {5.0}, 4)), 5.0);
    EXPECT_EQ(static_cast<double>(SparsePoly(alloc, {4}, {0, 0}, {}, {}, 4)), 0.0);
    EXPECT_THROW(static_cast<void>(static_cast<double>(x0)), std::bad_cast);
    EXPECT_THROW(static_cast<void>(static_cast<double>(x0 + Poly(1.0))), std::bad_cast);
}

TEST_F(PolyTest, ConstantTermInBothForms) {
    EXPECT_TRUE(Sample().HasConstantTerm());
    EXPECT_EQ(Sample().GetConstantTerm(), -1.0);
    // The none row ends in column 1, not in the none id 2, so it holds a linear term and no
    // constant.
    Poly no_constant = SparsePoly(alloc, {0, 2}, {0, 1, 2}, {1, 1}, {2, 3}, 2);
    EXPECT_FALSE(no_constant.HasConstantTerm());
    EXPECT_EQ(no_constant.GetConstantTerm(), 0.0);
    // Offsets {0, 1, 1} leave the none row empty; a lookup that took the last stored entry without
    // checking the row's range would read row 0's entry.
    Poly empty_none_row = SparsePoly(alloc, {0, 2}, {0, 1, 1}, {1}, {2}, 2);
    EXPECT_FALSE(empty_none_row.HasConstantTerm());
    EXPECT_FALSE(SparsePoly(alloc, {2}, {0, 0}, {}, {}, 2).HasConstantTerm());
    Poly map = x0 + Poly(4.0);
    EXPECT_TRUE(map.HasConstantTerm());
    EXPECT_EQ(map.GetConstantTerm(), 4.0);
    EXPECT_FALSE(x0.HasConstantTerm());
    EXPECT_EQ(x0.GetConstantTerm(), 0.0);
}

TEST_F(PolyTest, IsVariable) {
    struct Case {
        Poly p;
        bool expected;
    };
    Poly x_plus_one = x0;
    x_plus_one += 1.0;
    // The coefficient may differ from 1 by up to the tolerance: 1 + 5e-11 still counts as a
    // variable, 1 + 2e-10 does not. The key must be a single id and the only term.
    for (const Case &c : {Case{x0, true}, Case{TermPoly(alloc, Symbols{0}, 1 + 5e-11), true},
                          Case{TermPoly(alloc, Symbols{0}, 1 - 5e-11), true},
                          Case{TermPoly(alloc, Symbols{0}, 1 + 2e-10), false}, Case{TermPoly(alloc, Symbols{0}, 2), false},
                          Case{x_plus_one, false}, Case{TermPoly(alloc, Symbols{0, 1}, 1), false}, Case{Poly(1.0), false},
                          Case{SparsePoly(alloc, {4}, {0, 1}, {3}, {1.0}, 4), true}}) {
        EXPECT_EQ(c.p.IsVariable(), c.expected) << ::testing::PrintToString(TermList(c.p));
    }
}

TEST_F(PolyTest, EqualityWithPolys) {
    Poly x_small = x0;
    // The addition itself drops 1e-11, so both sides hold the same single term.
    x_small += 1e-11;
    EXPECT_TRUE(x_small == x0);
    Poly two_x = TermPoly(alloc, Symbols{0}, 2.0);
    Poly two_x_more = two_x;
    // A constant of 1e-9 is large enough to be stored, so the two sides differ by a whole term.
    two_x_more += 1e-9;
    EXPECT_FALSE(two_x == two_x_more);
    EXPECT_TRUE(TermPoly(alloc, Symbols{0}, 2.0 + 5e-11) == two_x);
    EXPECT_FALSE(TermPoly(alloc, Symbols{0}, 2.0 + 2e-10) == two_x);
    EXPECT_FALSE(x0 == x1);

    // Same terms in sparse and map form, in another order.
    Poly map = Poly(alloc, -1.0) + TermPoly(alloc, Symbols{1}, 3.0) + TermPoly(alloc, Symbols{0, 1}, 2.0);
    EXPECT_TRUE(Sample() == map);
    EXPECT_TRUE(map == Sample());
    EXPECT_NE(Sample().sparse_form(), nullptr);
    // Same none id: compared array by array, values within the tolerance.
    EXPECT_TRUE(Sample() == SparsePoly(alloc, {0, 2}, {0, 1, 3}, {1, 1, 2}, {2, 3 + 5e-11, -1}, 2));
    EXPECT_FALSE(Sample() == SparsePoly(alloc, {0, 2}, {0, 1, 3}, {1, 1, 2}, {2, 3 + 1e-9, -1}, 2));
    // The second column is 0 instead of 1, which turns 3*x1 into 3*x0 while the offsets and values
    // stay the same.
    EXPECT_FALSE(Sample() == SparsePoly(alloc, {0, 2}, {0, 1, 3}, {1, 0, 2}, {2, 3, -1}, 2));
    // Another none id: compared term by term.
    EXPECT_TRUE(Sample() == SparsePoly(alloc, {0, 3}, {0, 1, 3}, {1, 1, 3}, {2, 3, -1}, 3));
    EXPECT_TRUE(SparsePoly(alloc, {2}, {0, 0}, {}, {}, 2) == SparsePoly(alloc, {2}, {0, 0}, {}, {}, 2));
    EXPECT_TRUE(SparsePoly(alloc, {2}, {0, 0}, {}, {}, 2) == Poly());

    // The variable below has the same id as x0, so its key matches; the differing allocators alone
    // must cause the exception.
    auto other = MakeRealAllocator(1);
    try {
        // Caught by hand because the message is checked too, not only the exception's type.
        static_cast<void>(x0 == Var(other, 0));
        FAIL() << "expected std::invalid_argument";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "arithmetic operation between polynomials with different variable allocator is invalid");
    }
    // A missing allocator is no mismatch.
    EXPECT_FALSE(x0 == Poly(1.0));
    EXPECT_TRUE(Poly(alloc, 1.0) == Poly(1.0));
}

// A polynomial equals a number only if it is zero or a lone constant within the tolerance of it. A
// matching constant among other terms is not enough, as the last check shows.
TEST_F(PolyTest, EqualityWithNumbers) {
    EXPECT_TRUE(Poly() == 5e-11);
    EXPECT_FALSE(Poly() == 2e-10);
    EXPECT_TRUE(Poly(3.0) == 3.0 + 5e-11);
    EXPECT_FALSE(Poly(3.0) == 3.0 + 2e-10);
    EXPECT_FALSE(x0 == 1.0);
    EXPECT_FALSE(x0 == 0.0);
    EXPECT_TRUE(SparsePoly(alloc, {4}, {0, 1}, {4}, {5.0}, 4) == 5.0);
    EXPECT_FALSE(Sample() == -1.0);
}

// Keys {0, 2} and then {1} give 0, 2, 1: ids come in the order the terms first mention them,
// unsorted and without repeats. The none id of a sparse form is not reported as a variable.
TEST_F(PolyTest, GetVariablesInOrderOfFirstOccurrence) {
    Poly p = TermPoly(alloc, Symbols{0, 2}, 1.0) + TermPoly(alloc, Symbols{1}, 1.0);
    std::vector<IndexType> ids;
    for (const VariableRecord *record : p.GetVariables()) ids.push_back(record->id);
    EXPECT_EQ(ids, (std::vector<IndexType>{0, 2, 1}));
    ids.clear();
    for (const VariableRecord *record : Sample().GetVariables()) ids.push_back(record->id);
    EXPECT_EQ(ids, (std::vector<IndexType>{0, 1}));
    EXPECT_TRUE(Poly(3.0).GetVariables().empty());
}

// The switch is read once per process, so each value runs in a fresh child.
struct TraceCase {
    const char *value;  // nullptr: unset
    // True if each departure from the sparse form must log a debug line.
    bool traced;
};

class PolyTraceTest : public ::testing::TestWithParam<TraceCase> {};

// Runs in the child. The environment must be set before the first departure from a sparse form,
// and the exit code carries the number of debug lines captured.
[[noreturn]] void LeaveFormAndReport(const TraceCase &c) {
    if (c.value == nullptr) {
        unsetenv("VANTREL_TRACE_POLY");
    } else {
        setenv("VANTREL_TRACE_POLY", c.value, 1);
    }
    std::vector<std::string> lines;
    // Capturing a local by reference holds up here because the function never returns: std::exit
    // does not unwind its stack frame.
    LoggingOutput = [&lines](LogLevel level, std::string message) {
        if (level == LogLevel::debug) lines.push_back(std::move(message));
        return true;
    };
    auto alloc = MakeRealAllocator(2);
    // Two departures by different routes: three terms through Expression(), then one term through
    // adding a polynomial in table form. The expected text names both counts and both functions.
    Poly p = SparsePoly(alloc, {0, 2}, {0, 1, 3}, {1, 1, 2}, {2, 3, -1}, 2);
    p.Expression();
    Poly q = SparsePoly(alloc, {2}, {0, 1}, {0}, {1}, 2);
    q += Var(alloc, 1);
    // The parent matches its pattern against the child's stderr, so the captured lines have to be
    // printed there.
    for (const std::string &line : lines) fprintf(stderr, "%s\n", line.c_str());
    std::exit(static_cast<int>(lines.size()));
}

TEST_P(PolyTraceTest, SwitchFromEnvironment) {
    // The threadsafe style runs the test binary anew for the child. A plain fork would inherit a
    // switch value the parent had already read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const TraceCase &c = GetParam();
    if (c.traced) {
        EXPECT_EXIT(LeaveFormAndReport(c), ::testing::ExitedWithCode(2),
                    "Poly left the sparse form \\(3 terms\\) from .*poly\\.cpp:[0-9]+ in .*Poly::Expression.*\n"
                    "Poly left the sparse form \\(1 terms\\) from .*poly_terms\\.cpp:[0-9]+ in .*Poly::AddTerms");
    } else {
        EXPECT_EXIT(LeaveFormAndReport(c), ::testing::ExitedWithCode(0), "");
    }
}

// Unset, empty and exactly "0" turn tracing off. "00" turns it on, so the value is compared as
// text, not parsed as a number.
INSTANTIATE_TEST_SUITE_P(Values, PolyTraceTest,
                         ::testing::Values(TraceCase{nullptr, false}, TraceCase{"", false}, TraceCase{"0", false},
                                           TraceCase{"1", true}, TraceCase{"00", true}, TraceCase{"yes", true}));

// A trace sink that throws (a failing Python logger) must not cost the
// polynomial its terms: it stays in its sparse form, unchanged.
[[noreturn]] void LeaveFormWithThrowingSink() {
    setenv("VANTREL_TRACE_POLY", "1", 1);
    LoggingOutput = [](LogLevel, std::string) -> bool { throw std::runtime_error("logger failed"); };
    auto alloc = MakeRealAllocator(2);
    const Poly expected = SparsePoly(alloc, {0, 2}, {0, 1, 3}, {1, 1, 2}, {2, 3, -1}, 2);
    // Counts the departures that both threw and left the polynomial whole. If the sink's exception
    // never arrives, the catch block is skipped and the count stays too low.
    int intact = 0;
    Poly p = expected;
    try {
        p.Expression();
    } catch (const std::runtime_error &) {
        // Both conditions matter: the form must still be there, and its terms must equal those
        // from before the attempt.
        intact += p.sparse_form() != nullptr && p == expected;
    }
    Poly q = expected;
    try {
        // The same check for the other route, where the departure happens inside an addition; the
        // added variable must not appear in the result.
        q += Var(alloc, 1);
    } catch (const std::runtime_error &) {
        intact += q.sparse_form() != nullptr && q == expected;
    }
    std::exit(intact);
}

TEST(PolyTraceFailure, ThrowingSinkLeavesTheSparseFormIntact) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 2 means that both routes, Expression() and +=, kept their terms.
    EXPECT_EXIT(LeaveFormWithThrowingSink(), ::testing::ExitedWithCode(2), "");
}

}  // namespace
}  // namespace libzel::testing
