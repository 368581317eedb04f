/*
 * Checks the polynomial that a constraint builds as its penalty: expected polynomials for
 * hand-picked conditions, the warnings issued on the way, the storing of the plain and weighted
 * penalty, and a brute-force comparison on random polynomials. A typical test makes a constraint,
 * lets GeneratePenalty or GetPenalty turn its condition into a polynomial, and then looks at the
 * allocator, since a build may add a slack variable to it. Warnings go to a sink that records or
 * silences them. Construction can warn as well as the build, so some tests clear the record in
 * between.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "../poly/poly_support.hpp"
#include "../poly/warning_capture.hpp"
#include "brute_force.hpp"
#include "constraint_support.hpp"
#include "libzel/constraint/constraint.hpp"

#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/poly_power.hpp"
#include "libzel/poly/values.hpp"
#include "../shared_constants.hpp"

namespace libzel {
namespace {

using testing::Binaries;
using testing::MakeAllocator;
using testing::Var;

using testing::operator*;

using Op = ConditionalOperator;
using PF = PenaltyFormulation;


using PenaltyTest = testing::WarningCapture;

// Has a {} for the condition's text and so goes through Format with fmt::runtime; the four
// messages below are compared whole.
const std::string kIntegerInfeasible =
    "infeasible constraint {}: The LHS always takes an integer value, but the constraint requires to take a "
    "non-integer value. The penalty function will be 0";
const std::string kRealCoefficients =
    "Inequality constraints for real coefficients polynomials or for real value may not be accurately represented "
    "by integer. Relaxation methods or real value encoding may be useful.";
const std::string kIntegerVariableTooNarrow =
    "the range of the value which LHS of the constraint can take is not large enough and cannot handled by "
    "`PenaltyFormulation.IntegerVariable. The penalty will be 0";
const std::string kRelaxationWithoutRange =
    "penalty function will be generated using relaxation method, but the penalty function will probably be "
    "inaccurate";
const std::string kLinearFallBack =
    "the linear relaxation method cannot be used in the penalty creation. The quadratic relaxation method will be "
    "used instead";

// The nullptr means that no penalty is given, so a later request has to build one. Construction
// alone may already warn, as it does for f <= -1 over binaries.
Constraint Make(const Poly &f, Op op, double right, PF formulation = PF::Default) {
    return Constraint(Conditional(f, op, right), nullptr, "", formulation);
}

Constraint MakeBetween(const Poly &f, double lower, double upper, PF formulation = PF::Default) {
    return Constraint(Conditional(f, Op::BW, lower, upper), nullptr, "", formulation);
}

TEST_F(PenaltyTest, EqualityOverBinaries) {
    Binaries b;
    const Poly f = b.q0 + b.q1;
    // This is (f - 1)^2 with q * q = q for binaries: the squares and -2f leave -q0 - q1, next to 2
    // q0 q1 + 1.
    EXPECT_EQ(Make(f, Op::EQ, 1.0).GeneratePenalty(), 2.0 * (b.q0 * b.q1) + -1.0 * b.q0 + -1.0 * b.q1 + 1.0);
    // f lies in 0..2, so a right-hand side at either end needs no square: f is 0 just at its
    // minimum, and 2 - f just at its maximum.
    EXPECT_EQ(Make(f, Op::EQ, 0.0).GeneratePenalty(), f);
    EXPECT_EQ(Make(f, Op::EQ, 2.0).GeneratePenalty(), -1.0 * f + 2.0);
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(Make(f, Op::EQ, 0.5).GeneratePenalty().size(), 0u);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], Format(fmt::runtime(kIntegerInfeasible), "q_0 + q_1 == 0.5"));
}

TEST_F(PenaltyTest, IntegerRouteOverBinaries) {
    Binaries b;
    const Poly f = b.q0 + b.q1 + b.q2;
    // f takes 0..3 and may be 0 or 1. The product is zero at both and gives 1 at f = 2 and 3 at f
    // = 3, so two neighbouring values need no slack variable.
    EXPECT_EQ(Make(f, Op::LE, 1.0).GeneratePenalty(), 0.5 * (f * (f + -1.0)));
    EXPECT_EQ(b.allocator->size(), 3u);

    // Three allowed values need a slack: an integer in 0..2, allocated at index 3 behind the three
    // binaries, which can equal f exactly when f <= 2.
    const Poly le2 = Make(f, Op::LE, 2.0).GeneratePenalty();
    ASSERT_EQ(b.allocator->size(), 4u);
    const VariableRecord &n = b.allocator->record(3);
    EXPECT_EQ(n.type, VariableType::Integer);
    EXPECT_EQ(n.lower_bound, 0.0);
    EXPECT_EQ(n.upper_bound, 2.0);
    EXPECT_EQ(le2, Square(f + -1.0 * Var(b.allocator, 3)));

    EXPECT_EQ(Make(f, Op::GE, 3.0).GeneratePenalty(), -1.0 * f + 3.0);
    EXPECT_EQ(Make(f, Op::LE, 3.0).GeneratePenalty().size(), 0u);
    EXPECT_EQ(Make(f, Op::LE, 5.0).GeneratePenalty().size(), 0u);
    const std::size_t before = warnings.size();
    EXPECT_EQ(Make(f, Op::LE, -1.0).GeneratePenalty().size(), 0u);
    EXPECT_EQ(warnings.size(), before + 1);  // from the construction only
    EXPECT_EQ(b.allocator->size(), 4u);
}

TEST_F(PenaltyTest, RealCoefficientsPerFormulation) {
    Binaries b;
    const Poly f = 0.5 * b.q0 + b.q1 + b.q2;
    // Builds f <= 2 once and returns the slack it added, which sits at the old allocator size. The
    // plain auto return type copies the record, so the results do not depend on later allocations.
    auto issued = [&](PF formulation) {
        const std::size_t id = b.allocator->size();
        Make(f, Op::LE, 2.0, formulation).GeneratePenalty();
        EXPECT_EQ(b.allocator->size(), id + 1);
        return b.allocator->record(static_cast<IndexType>(id));
    };
    VariableRecord x = issued(PF::Default);
    EXPECT_EQ(x.type, VariableType::Real);
    EXPECT_EQ(x.lower_bound, 0.0);
    EXPECT_EQ(x.upper_bound, 2.0);
    EXPECT_TRUE(warnings.empty());

    VariableRecord n = issued(PF::IntegerVariable);
    EXPECT_EQ(n.type, VariableType::Integer);
    EXPECT_EQ(n.lower_bound, 0.0);
    EXPECT_EQ(n.upper_bound, 2.0);
    EXPECT_EQ(warnings, std::vector<std::string>{kRealCoefficients});

    EXPECT_EQ(issued(PF::RealVariable).type, VariableType::Real);

    warnings.clear();
    const std::size_t count = b.allocator->size();
    // Between 0 and 1 lie two integers, so the product form is used again and no slack is
    // allocated, but the warning about real coefficients still comes.
    EXPECT_EQ(Make(f, Op::LE, 1.0, PF::IntegerVariable).GeneratePenalty(), 0.5 * (f * (f + -1.0)));
    EXPECT_EQ(b.allocator->size(), count);
    EXPECT_EQ(warnings, std::vector<std::string>{kRealCoefficients});
}

TEST_F(PenaltyTest, IntegerVariableWithoutAnIntegerInside) {
    Binaries b;
    const Poly f = 0.5 * b.q0 + 0.5 * b.q1;
    // f takes 0, 0.5 and 1, and no integer lies between 0.2 and 0.4 for a slack to take, hence the
    // zero polynomial.
    EXPECT_EQ(MakeBetween(f, 0.2, 0.4, PF::IntegerVariable).GeneratePenalty().size(), 0u);
    EXPECT_EQ(warnings, std::vector<std::string>{kIntegerVariableTooNarrow});
}

struct RealVariables {
    std::shared_ptr<VariableAllocator> allocator = std::make_shared<VariableAllocator>();
    Poly x, y;
    // The variables are allocated before Var refers to indices 0 and 1, so x and y are assigned
    // here and not in their declarations.
    RealVariables() {
        allocator->Allocate(VariableType::Real, 0.0, 10.0);
        allocator->Allocate(VariableType::Real, 0.0, 10.0);
        x = Var(allocator, 0);
        y = Var(allocator, 1);
    }
};

TEST_F(PenaltyTest, Relaxations) {
    RealVariables r;
    // The least x is 0, so the allowed interval is 0..3 with middle 1.5 and half-width 1.5.
    // Dividing by 1.5^2 = 2.25 makes the penalty 0 in the middle and 1 at both ends.
    EXPECT_EQ(Make(r.x, Op::LE, 3.0, PF::Relaxation).GeneratePenalty(), Square(r.x + -1.5) / 2.25);
    // The linear form is 0 at the end of the range and 1 at the right-hand side: x / 3 here, and
    // (10 - x) / 5 for x >= 5 below.
    EXPECT_EQ(Make(r.x, Op::LE, 3.0, PF::LinearRelaxation).GeneratePenalty(), r.x / 3.0);
    // Relaxation picks the linear form for this quadratic left-hand side, which a square would
    // raise to degree 4.
    EXPECT_EQ(Make(r.x * r.y, Op::LE, 3.0, PF::Relaxation).GeneratePenalty(), (r.x * r.y) / 3.0);
    EXPECT_EQ(Make(r.x, Op::GE, 5.0, PF::LinearRelaxation).GeneratePenalty(), (-1.0 * r.x + 10.0) / 5.0);
    EXPECT_TRUE(warnings.empty());
    // A condition bounded on both sides inside the range 0..10 gets the square instead: middle 5
    // and half-width 3, hence the 9.
    EXPECT_EQ(MakeBetween(r.x, 2.0, 8.0, PF::LinearRelaxation).GeneratePenalty(), Square(r.x + -5.0) / 9.0);
    EXPECT_EQ(warnings, std::vector<std::string>{kLinearFallBack});
    EXPECT_EQ(r.allocator->size(), 2u);
}

TEST_F(PenaltyTest, RelaxationOfAnUnboundedTarget) {
    auto allocator = std::make_shared<VariableAllocator>();
    allocator->Allocate(VariableType::Integer, std::nullopt, std::nullopt);
    const Poly n = Var(allocator, 0);
    // The range is known here but infinite, so there is no width to scale by: the penalty is n
    // unscaled, with a warning rather than an exception.
    EXPECT_EQ(Make(n, Op::LE, 3.0, PF::Relaxation).GeneratePenalty(), n);
    EXPECT_EQ(warnings, std::vector<std::string>{kRelaxationWithoutRange});
}

TEST_F(PenaltyTest, UnknownRange) {
    auto allocator = MakeAllocator(std::vector<VariableType>(3, VariableType::Real));
    const Poly f = Var(allocator, 0) * Var(allocator, 1) * Var(allocator, 2);
    warnings.clear();
    Constraint le = Make(f, Op::LE, 1.0);
    ASSERT_FALSE(le.lhs_range());
    warnings.clear();
    try {
        le.GetPenalty();
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(),
                     "failed to generate penalty: cannot estimate the range of possible values for the LHS of the "
                     "condition");
    }
    EXPECT_FALSE(le.penalty());  // nothing cached: the next request fails the same way
    EXPECT_THROW(le.GetPenalty(), std::runtime_error);

    // Without a range the relaxation drops shift and scale and keeps the direction: f for an upper
    // bound, -f for a lower one. With both bounds given the middle 2 is known, and an equality
    // needs no range either.
    EXPECT_EQ(Make(f, Op::LE, 1.0, PF::QuadraticRelaxation).GeneratePenalty(), f);
    EXPECT_EQ(Make(f, Op::GT, 1.0, PF::QuadraticRelaxation).GeneratePenalty(), -f);
    EXPECT_EQ(MakeBetween(f, 1.0, 3.0, PF::Relaxation).GeneratePenalty(), Square(f + -2.0));
    Constraint eq = Make(f, Op::EQ, 2.0);
    warnings.clear();
    EXPECT_EQ(eq.GeneratePenalty(), Square(f + -2.0));
    EXPECT_TRUE(warnings.empty());
}

// A warning sink may let other threads run while it works (Python's does);
// one of them may then read the penalties of the same condition, which must
// not wait for the build that issued the warning.
TEST_F(PenaltyTest, BuildWarningsComeAfterTheCacheLock) {
    auto allocator = std::make_shared<VariableAllocator>();
    allocator->Allocate(VariableType::Integer, std::nullopt, std::nullopt);
    const Poly n = Var(allocator, 0);
    using Getter = const Poly &(Constraint::*)();
    for (Getter get : {&Constraint::GetPenalty, &Constraint::GetWeightedPenalty}) {
        Constraint c = Make(n, Op::LE, 3.0, PF::Relaxation);
        // The copy has its own weight but shares the stored penalty of the condition with c, so
        // reading it meets the same lock.
        Constraint copy = c * 2.0;
        std::atomic<bool> first{true};
        std::future<const Poly &> read;  // out here: it may end only once the sink has returned
        // Starts as a value other than ready, so the check below fails if the sink is not called
        // at all.
        std::future_status other_read = std::future_status::deferred;
        WarningOutput = [&](WarnCategory, std::string) {
            // Lets just the first warning start a reader; a warning raised by that reader must not
            // start another.
            if (first.exchange(false)) {
                read = std::async(std::launch::async, [&]() -> const Poly & { return (copy.*get)(); });
                // The limit turns a deadlock into a timeout status and a failed check instead of a
                // hanging test.
                other_read = read.wait_for(std::chrono::seconds(5));
            }
            return true;
        };
        EXPECT_EQ((c.*get)(), n);
        EXPECT_EQ(other_read, std::future_status::ready);
        read.wait();
        EXPECT_EQ(copy.GetWeightedPenalty(), 2.0 * n);
    }
}

// A build whose warning fails in its sink (a filter that turns it into an
// error) has failed: nothing of it stays stored, in the constraint or in a
// copy, and the next request builds and warns again. Within the reading
// that made it, it is read as stored.
TEST_F(PenaltyTest, ABuildWhoseWarningFailsIsMadeAgain) {
    Binaries b;
    const std::string warning = Format(fmt::runtime(kIntegerInfeasible), "q_0 + q_1 == 0.5");
    bool fail = true;
    WarningOutput = [&](WarnCategory, std::string message) {
        warnings.push_back(std::move(message));
        if (fail) throw std::runtime_error("raised");
        return true;
    };
    using Getter = const Poly &(Constraint::*)();
    for (Getter get : {&Constraint::GetPenalty, &Constraint::GetWeightedPenalty}) {
        Constraint c = Make(b.q0 + b.q1, Op::EQ, 0.5) * 2.0;
        warnings.clear();
        fail = true;
        const Poly *failed = nullptr;
        for (int call = 0; call < 2; ++call) {
            // The warning is held until the body has returned, so both reads inside succeed and
            // give the same object. The exception comes only afterwards, and by then the build
            // must be withdrawn.
            EXPECT_THROW(RunHoldingMessages([&] {
                             failed = &(c.*get)();
                             EXPECT_EQ(&(c.*get)(), failed);
                         }),
                         std::runtime_error);
            EXPECT_FALSE(c.penalty());
            EXPECT_FALSE(c.weighted_penalty());
            EXPECT_FALSE(Constraint(c).penalty());
        }
        EXPECT_EQ(warnings, std::vector<std::string>(2, warning));
        fail = false;
        EXPECT_EQ((c.*get)(), Poly());
        EXPECT_EQ((c.*get)(), Poly());
        // The first of the two reads above built and warned; the second was served from the store,
        // so the count stops at 3.
        EXPECT_EQ(warnings, std::vector<std::string>(3, warning));
        EXPECT_TRUE(c.penalty());
        // A reading on another thread that began before the failure may
        // still hold the failed build's polynomial.
        EXPECT_EQ(*failed, Poly());
    }
}

TEST_F(PenaltyTest, NaNInAGivenRange) {
    Binaries b;
    // Built outside the try block: the constructor takes the NaN, and the refusal comes with the
    // build.
    Constraint c(Conditional(b.q0, Op::LE, 0.5), std::make_pair(std::nan(""), 1.0), nullptr, "");
    try {
        c.GeneratePenalty();
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "NaN cannot be set to left_min_max");
    }
}

TEST_F(PenaltyTest, StrictBoundsOverIntegerValues) {
    Binaries b;
    const Poly f = b.q0 + b.q1;
    // q0 + q1 < 1 allows only 0: f itself, zero at (0, 0) alone.
    EXPECT_EQ(Make(f, Op::LT, 1.0).GeneratePenalty(), f);
    // f > 1 leaves just the value 2. Below, three binaries with a sum less than 2 may give 0 or 1,
    // which leads to the product form.
    EXPECT_EQ(Make(f, Op::GT, 1.0).GeneratePenalty(), -1.0 * f + 2.0);
    EXPECT_EQ(Make(f + b.q2, Op::LT, 2.0).GeneratePenalty(), 0.5 * ((f + b.q2) * (f + b.q2 + -1.0)));
}

TEST_F(PenaltyTest, WeightedPenaltyIsSharedAtWeightOne) {
    Binaries b;
    Constraint c = Make(b.q0 + b.q1, Op::EQ, 1.0);
    const Poly &weighted = c.GetWeightedPenalty();
    // Compares addresses: at weight 1 the weighted penalty is the same object, not an equal copy.
    EXPECT_EQ(&weighted, c.penalty().get());
    EXPECT_EQ(c.weighted_penalty(), c.penalty());

    c.SetWeight(2.0);
    EXPECT_FALSE(c.weighted_penalty());
    EXPECT_EQ(c.GetWeightedPenalty(), 2.0 * c.GetPenalty());
    c.SetWeight(3.0);
    EXPECT_EQ(c.GetWeightedPenalty(), 3.0 * c.GetPenalty());
    c.SetWeight(0.0);
    EXPECT_EQ(c.GetWeightedPenalty().size(), 0u);
}

TEST_F(PenaltyTest, GivenPenaltyIsNeverRegenerated) {
    Binaries b;
    // q2 has nothing to do with q0 <= 0, whose own penalty would be q0, so a rebuild would show.
    Constraint c(Conditional(b.q0, Op::LE, 0.0), std::make_shared<const Poly>(b.q2), "");
    EXPECT_EQ(c.GetPenalty(), b.q2);
    EXPECT_EQ(b.allocator->size(), 3u);
}

// Brute force: for every assignment of the variables, the least penalty over
// the auxiliary variable is 0 exactly where the condition holds (the exact
// formulations), or is never negative and at most 1 where it holds (the
// relaxations). A penalty that is the zero polynomial belongs to a condition
// that holds everywhere or nowhere.
struct OracleCase {
    const char *name;
    std::vector<VariableType> types;
    // Highest number of factors in a term; an index drawn twice may give a lower degree, as q * q
    // = q for binaries.
    int max_degree;
    int terms;
    double coefficient_step;  // 1 gives integer-valued left-hand sides
};

struct Condition {
    Op op;
    double lower, right;
};

class PenaltyOracleTest : public ::testing::TestWithParam<std::tuple<OracleCase, PF>> {
  protected:
    void SetUp() override {
        WarningOutput = [](WarnCategory, std::string) { return true; };
    }
    void TearDown() override { WarningOutput = DefaultWarningSink; }
};

std::shared_ptr<VariableAllocator> OracleAllocator(const std::vector<VariableType> &types) {
    auto allocator = std::make_shared<VariableAllocator>();
    for (VariableType t : types) {
        const bool bounded = t == VariableType::Integer || t == VariableType::Real;
        allocator->Allocate(t, bounded ? std::optional<double>(-2.0) : std::nullopt,
                            bounded ? std::optional<double>(3.0) : std::nullopt);
    }
    return allocator;
}

bool IsStrict(Op op) { return op == Op::LT || op == Op::GT; }

TEST_P(PenaltyOracleTest, LeastPenaltyIsZeroExactlyWhereSatisfied) {
    const auto &[c, formulation] = GetParam();
    // A seed fixed by the number of types and the formulation repeats the same polynomials on each
    // run: four types give 124 plus the formulation's value.
    std::mt19937 rng(static_cast<unsigned>(c.types.size() * 31 + static_cast<unsigned>(formulation)));
    std::uniform_int_distribution<int> coefficient(-4, 4);
    const std::size_t n = c.types.size();
    for (int round = 0; round < 12; ++round) {
        // A fresh allocator per round, as the slack variables of the round's conditions pile up
        // behind the first n.
        auto allocator = OracleAllocator(c.types);
        std::uniform_int_distribution<IndexType> id(0, static_cast<IndexType>(n - 1));
        std::uniform_int_distribution<int> degree(1, c.max_degree);
        Poly f(allocator, c.coefficient_step * coefficient(rng));
        for (int t = 0; t < c.terms; ++t) {
            Poly term(allocator, c.coefficient_step * coefficient(rng));
            for (int k = degree(rng); k > 0; --k) term *= Var(allocator, id(rng));
            f += term;
        }
        std::vector<std::vector<double>> points;
        std::vector<double> attained;
        testing::ForEachAssignment(*allocator, n, [&](const std::vector<double> &v) {
            points.push_back(v);
            attained.push_back(testing::ValueAt(f, v));
        });
        // Looks at the last type alone, so a case with a real variable must list it last, as
        // QuadraticReals does.
        const bool integer_valued = c.coefficient_step == 1.0 && c.types.back() != VariableType::Real;
        const bool exact = !IsRelaxation(formulation) &&
                           (formulation != PF::IntegerVariable || integer_valued);
        const bool real_route = formulation == PF::RealVariable || (formulation == PF::Default && !integer_valued);

        std::vector<double> distinct = attained;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        std::vector<double> rights;
        for (double a : distinct) {
            // Tries the bound on an attained value and 0.1 to either side of it, where strict,
            // non-strict and equality conditions come apart.
            rights.push_back(a);
            rights.push_back(a + 0.1);
            rights.push_back(a - 0.1);
        }
        std::vector<Condition> conditions;
        for (double r : rights) {
            for (Op op : {Op::EQ, Op::LE, Op::GE, Op::LT, Op::GT}) conditions.push_back({op, 0.0, r});
        }
        for (std::size_t k = 0; k + 1 < rights.size(); k += 2) {
            // min and max keep lower <= right. With attained values 0 and 1 the rights are 0, 0.1,
            // -0.1, 1, 1.1, 0.9, which give -0.5..0, -0.1..0.4 and 0.3..1.1.
            conditions.push_back(
                {Op::BW, std::min(rights[k], rights[k + 1] - 0.6), std::max(rights[k], rights[k + 1] - 0.6)});
        }
        for (const Condition &cond : conditions) {
            // On the real route a strict bound is violated by 1e-10 only, so
            // its penalty there vanishes below any tolerance.
            const bool attained_bound =
                std::find(attained.begin(), attained.end(), cond.right) != attained.end();
            if (IsStrict(cond.op) && real_route && exact && attained_bound) continue;
            // An integer slack for fractional values keeps neither promise: for f = 0.5 under f <=
            // 1 the product 0.5 * f * (f - 1) is -0.125 although the condition holds.
            if (!exact && formulation == PF::IntegerVariable) continue;

            Constraint constraint = cond.op == Op::BW
                                        ? Constraint(Conditional(f, Op::BW, cond.lower, cond.right), nullptr, "",
                                                     formulation)
                                        : Constraint(Conditional(f, cond.op, cond.right), nullptr, "", formulation);
            // Taken anew for each condition, since earlier ones have left their slacks in the
            // allocator; a variable at this index belongs to the coming build.
            const std::size_t first_aux = allocator->size();
            const Poly penalty = constraint.GeneratePenalty();
            ASSERT_LE(allocator->size(), first_aux + 1);
            const std::string what = Format("{} with {}, round {}", constraint.conditional(), formulation, round);

            bool any_satisfied = false, all_satisfied = true;
            for (std::size_t p = 0; p < points.size(); ++p) {
                const bool satisfied = constraint.IsSatisfied(Values(allocator, points[p]));
                // Updated before the skip below: for a zero penalty these two flags are what the
                // check after the loop goes by.
                any_satisfied |= satisfied;
                all_satisfied &= satisfied;
                if (penalty.size() == 0) continue;
                const double least = testing::MinOverAuxiliary(penalty, points[p], first_aux);
                EXPECT_GE(least, -1e-9) << what << " at f = " << attained[p];
                if (exact) {
                    EXPECT_EQ(std::abs(least) <= 1e-9, satisfied) << what << " at f = " << attained[p];
                } else if (satisfied) {
                    EXPECT_LE(least, 1.0 + 1e-9) << what << " at f = " << attained[p];
                }
            }
            if (penalty.size() == 0) EXPECT_TRUE(all_satisfied || !any_satisfied) << what;
        }
    }
}

const OracleCase kOracleCases[] = {
    {"LinearBinary", std::vector<VariableType>(4, VariableType::Binary), 1, 4, 1.0},
    {"LinearBinaryHalves", std::vector<VariableType>(4, VariableType::Binary), 1, 4, 0.5},
    {"CubicBinaryFewTerms", std::vector<VariableType>(3, VariableType::Binary), 3, 3, 1.0},
    {"QuadraticIsing", std::vector<VariableType>(3, VariableType::Ising), 2, 4, 1.0},
    {"QuadraticIntegers", {VariableType::Binary, VariableType::Integer, VariableType::Integer}, 2, 3, 1.0},
    {"QuadraticIntegersHalves", {VariableType::Binary, VariableType::Integer, VariableType::Integer}, 2, 3, 0.5},
    {"QuadraticReals", {VariableType::Binary, VariableType::Ising, VariableType::Real}, 2, 3, 1.0},
};

INSTANTIATE_TEST_SUITE_P(Cases, PenaltyOracleTest,
                         ::testing::Combine(::testing::ValuesIn(kOracleCases),
                                            ::testing::Values(PF::Default, PF::IntegerVariable, PF::RealVariable,
                                                              PF::Relaxation, PF::LinearRelaxation,
                                                              PF::QuadraticRelaxation)),
                         [](const auto &info) {
                             // Joins the case's name and the formulation's; test names must be
                             // unique and made of letters, digits and underscores.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::string(EnumMemberName(std::get<1>(info.param)));
                         });

}  // namespace
}  // namespace libzel
