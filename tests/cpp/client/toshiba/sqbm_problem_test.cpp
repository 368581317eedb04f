#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../../constraint/constraint_support.hpp"
#include "../../poly/warning_capture.hpp"
#include "libzel/client/toshiba/sqbm_matrices.hpp"
#include "libzel/client/toshiba/sqbm_qplib.hpp"
#include "libzel/constraint/constraint.hpp"
#include "libzel/poly/poly_arithmetic.hpp"

namespace libzel {
namespace {

using namespace libzel::testing;
using Op = ConditionalOperator;

std::shared_ptr<Constraint> Make(const Poly &left, Op op, double right) {
    return std::make_shared<Constraint>(Conditional(left, op, right), nullptr, "");
}

// 2 x0 x2 + x1 - 5 over three binaries.
struct Example {
    Binaries b;
    Poly p = 2.0 * (b.q0 * b.q2) + b.q1 + (-5.0);
};

TEST(SqbmMatrices, CsrOfTheWorkedExample) {
    Example e;
    double offset = 0;
    const detail::CsrMatrix m = detail::PolyToCsr(e.p, offset, false);
    EXPECT_EQ(m.data, (std::vector<float>{1, 2}));
    EXPECT_EQ(m.indices, (std::vector<std::uint32_t>{1, 0}));
    EXPECT_EQ(m.indptr, (std::vector<std::uint32_t>{0, 0, 1, 2}));
    EXPECT_EQ(offset, -5);
    offset = 0;
    EXPECT_EQ(detail::PolyToCsr(e.p, offset, true).data, (std::vector<float>{2, 4}));
    EXPECT_EQ(offset, -5);
}

TEST(SqbmMatrices, DenseOfTheWorkedExample) {
    Example e;
    double offset = 0;
    EXPECT_EQ(detail::PolyToDenseFloatMatrix(offset, e.p, 3, false, false),
              (std::vector<float>{0, 0, 0, 0, 1, 0, 2, 0, 0}));
    EXPECT_EQ(offset, -5);
    offset = 0;
    EXPECT_EQ(detail::PolyToDenseFloatMatrix(offset, e.p, 3, true, true),
              (std::vector<float>{0, 0, 0, 0, 2, 0, 4, 0, 0}));
    EXPECT_EQ(offset, 0);
}

TEST(SqbmMatrices, HigherDegreesAreRefused) {
    Binaries b;
    const Poly cubic = b.q0 * b.q1 * b.q2;
    double offset = 0;
    EXPECT_EQ(MessageOf([&] { detail::PolyToCsr(cubic, offset, false); }), "Input polynomial must be quadratic");
    EXPECT_EQ(MessageOf([&] { detail::PolyToDenseFloatMatrix(offset, cubic, 3, false, false); }),
              "the degree of the objective polynomial is too high to send as a dense matrix");
    EXPECT_EQ(MessageOf([&] { detail::BuildConstraintCsr({Make(b.q0 * b.q1, Op::LE, 1)}); }),
              "Constraint must be linear");
}

TEST(SqbmMatrices, ConstraintSides) {
    Binaries b;
    const float inf = std::numeric_limits<float>::infinity();
    const Poly half = 0.5 * b.q0 + b.q1;  // not integer-valued
    testing::CapturedOutput out;
    const auto c = detail::BuildConstraintCsr({
        Make(b.q0 + (-2.0), Op::EQ, 0),
        Make(b.q2 + b.q1, Op::LE, 1),
        std::make_shared<Constraint>(Conditional(b.q0 + b.q1, Op::BW, 1, 2), nullptr, ""),
        Make(b.q0 + b.q1, Op::LT, 2),    // integral: x0 + x1 <= 1
        Make(b.q0 + b.q1, Op::GT, 0.5),  // integral: x0 + x1 >= 1
        Make(half, Op::LT, 1),
    });
    EXPECT_EQ(c.lower, (std::vector<float>{2, -inf, 1, -inf, 1, -inf}));
    EXPECT_EQ(c.upper, (std::vector<float>{2, 1, 2, 1, inf, 1.0f - static_cast<float>(1e-10)}));
    EXPECT_EQ(c.coeff.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 1, 0, 1, 0, 1, 0, 1}));
    EXPECT_EQ(c.coeff.indptr, (std::vector<std::uint32_t>{0, 1, 3, 5, 7, 9, 11}));
    EXPECT_EQ(c.columns, 3u);
    EXPECT_EQ(out.warnings, std::vector<std::string>{"infeasible constraint q_0 - 2 == 0: The possible left-hand-side "
                                                     "value is -2 <= LHS <= -1, and the penalty function will be 0 if "
                                                     "generated"});
}

std::string Lines(std::initializer_list<const char *> lines) {
    std::string out;
    for (const char *line : lines) (out += line) += '\n';
    return out;
}

TEST(SqbmQplib, QplibFormWorkedExample) {
    Binaries b;
    const Poly objective = 3.0 * (b.q0 * b.q1) - 2.0 * b.q1 + 5.0;
    ConstraintList constraints;
    constraints.push_back(Make(b.q0 + b.q1, Op::LE, 1));
    const detail::QplibText t = detail::MakeQplibText(objective, constraints, false);
    EXPECT_EQ(t.offset, 5);
    EXPECT_EQ(t.text, Lines({"QPLIB_", "QBL", "minimize", "2 # number of variables", "1 # number of constraints",
                             "-1.797693134862316e+308 # default left-hand-side value",
                             "1.797693134862316e+308 # default right-hand-side value",
                             "0 # default value for linear coefficients in objective",
                             "1 # number of quadratic terms in objective", "2 1 6",
                             "1 # number of non-default linear coefficients in objective", "2 -2",
                             "2 # number of linear terms in all constraints", "1 1 1", "1 2 1",
                             "1 # number of non-default left-hand-sides", "1 -1.797693134862316e+308",
                             "1 # number of non-default right-hand-sides", "1 1"}));
}

TEST(SqbmQplib, MixedWorkedExample) {
    auto allocator = MakeAllocator({VariableType::Binary});
    allocator->Allocate(VariableType::Real, -1.0, 2.0);
    const Poly x0 = Var(allocator, 0), y1 = Var(allocator, 1);
    ConstraintList constraints;
    constraints.push_back(Make(x0 + y1, Op::LE, 1.5));
    const detail::QplibText t = detail::MakeQplibText(x0 * y1 + y1 * y1, constraints, false);
    EXPECT_EQ(t.text,
              Lines({"QPLIB_", "QGL", "minimize", "2 # number of variables", "1 # number of constraints",
                     "-1.797693134862316e+308 # default left-hand-side value",
                     "1.797693134862316e+308 # default right-hand-side value",
                     "0 # default value for linear coefficients in objective", "0 # default variable type",
                     "1.797693134862316e+308 # default variable upper bound value",
                     "-1.797693134862316e+308 # default variable lower bound value",
                     "2 # number of quadratic terms in objective", "2 1 2", "2 2 2",
                     "0 # number of non-default linear coefficients in objective",
                     "2 # number of linear terms in all constraints", "1 1 1", "1 2 1",
                     "1 # number of non-default left-hand-sides", "1 -1.797693134862316e+308",
                     "1 # number of non-default right-hand-sides", "1 1.5",
                     "2 # number of non-default variable upper bounds", "1 1", "2 2",
                     "2 # number of non-default variable lower bounds", "1 0", "2 -1",
                     "1 # number of non-default variable types", "1 1"}));
}

TEST(SqbmQplib, PuboWorkedExample) {
    auto allocator = MakeAllocator(std::vector<VariableType>(4, VariableType::Binary));
    const Poly x0 = Var(allocator, 0), x1 = Var(allocator, 1), x2 = Var(allocator, 2), x3 = Var(allocator, 3);
    const detail::QplibText t = detail::MakeQplibText(2.0 * (x0 * x1 * x2) - x1 * x3 + 4.0 * x3, {}, true);
    EXPECT_EQ(t.text, Lines({"QPLIB_", "QBB", "minimize", "4 # number of variables",
                             "0 # default value for linear coefficients in objective",
                             "1 # number of quadratic terms in objective", "4 2 -2",
                             "1 # number of pubo terms in objective", "3 2 1 12",
                             "1 # number of non-default linear coefficients in objective", "4 4"}));
}

TEST(SqbmQplib, StrictBoundsOfIntegerSidesAreTightened) {
    Binaries b;
    const auto strict = [&](Op op, double v) {
        return detail::QplibLinearConstraint::FromConstraint(*Make(b.q0 + b.q1, op, v));
    };
    EXPECT_EQ(strict(Op::LT, 1).rhs, 0);
    EXPECT_EQ(strict(Op::GT, 1).lhs, 2);
    const auto eq = detail::QplibLinearConstraint::FromConstraint(*Make(b.q0 + b.q1 + 2.0, Op::EQ, 3));
    EXPECT_EQ(eq.lhs, 1);
    EXPECT_EQ(eq.rhs, 1);
    const auto real = detail::QplibLinearConstraint::FromConstraint(*Make(0.5 * b.q0, Op::LT, 1));
    EXPECT_EQ(real.rhs, 1 - 1e-10);
}

TEST(SqbmQplib, Refusals) {
    Binaries b;
    EXPECT_EQ(MessageOf([&] { detail::MakeQplibText(Poly() + 3.0, {}, false); }),
              "No variable appears in the objective function or in the constraints. Give ToshibaSQBM2Client a model "
              "that has a variable with a coefficient that is not 0");
    EXPECT_EQ(MessageOf([&] { detail::MakeQplibText(b.q0 + 0.0, {}, false); }),
              "The number of variables must be in [2, 10,000,000]");
    EXPECT_EQ(MessageOf([&] { detail::MakeQplibText(b.q0 * b.q1 * b.q2, {}, false); }),
              "the degree of the penalty polynomial is too high to solve; A quadratic polynomial is required in "
              "qplib solver API");
    auto ints = MakeAllocator({VariableType::Integer, VariableType::Binary});
    EXPECT_EQ(MessageOf([&] { detail::MakeQplibText(Var(ints, 0) + Var(ints, 1), {}, true); }),
              "the degree of the penalty polynomial is too high to solve; A quartic polynomial is required in pubo "
              "solver API");
}

}  // namespace
}  // namespace libzel
