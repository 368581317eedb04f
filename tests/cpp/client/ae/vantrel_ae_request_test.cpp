// Engine requests that need no service: sparse objectives, constraints and
// penalties, the input checks and the polling arithmetic. The dense road
// asks the service for its version and is tested against the local peer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../poly/poly_support.hpp"
#include "../../poly/warning_capture.hpp"
#include "libzel/client/ae/vantrel_ae_client.hpp"
#include "libzel/client/ae/vantrel_ae_format.hpp"
#include "libzel/constraint/constraint.hpp"

namespace libzel {
namespace {

using testing::MakeAllocator;
using testing::TermPoly;
using testing::Var;
using testing::operator*;

// Hands out shared ownership, so a test can keep the pointer, change the weight and then put the
// same object in a ConstraintList.
std::shared_ptr<Constraint> MakeConstraint(Poly left, ConditionalOperator op, double right) {
    return std::make_shared<Constraint>(Conditional(std::move(left), op, right), nullptr, "");
}

// Builds requests from a client that each test configures first. Build reads the solver and the
// format at the moment of the call, so settings changed afterwards have no effect on the returned
// text. Warnings raised on the way collect in the inherited list, which the tests compare as a
// whole.
class EngineRequest : public testing::WarningCapture {
  protected:
    std::string Build(const Poly &objective, const ConstraintList &constraints, bool skip_checks = false) {
        // Solver and format are passed apart from the client, so they have to be taken from the
        // same client here to match its parameters.
        return VantrelAEClient::BuildRequest(client, client.solver.Get(), client.objective_format.Get(), objective,
                                             constraints, skip_checks)
            .Write();
    }

    // Must stay ahead of q0 and q1: members are initialized in declaration order, and both
    // variables are made from this allocator. Ten binaries leave room for the degree five products
    // used further down.
    std::shared_ptr<VariableAllocator> binaries = MakeAllocator(std::vector<VariableType>(10, VariableType::Binary));
    Poly q0 = Var(binaries, 0);
    Poly q1 = Var(binaries, 1);
    VantrelAEClient client;
};

TEST_F(EngineRequest, SparseObjectiveWithConstraintBounds) {
    client.objective_format.Set(ObjectiveFormat::Sparse);
    client.parameters.time_limit_ms.Set(Milliseconds(1000.0));
    const Poly objective = 2.0 * (q0 * q1) + (-1.0) * q0 + 1.0;
    const ConstraintList constraints{MakeConstraint(q0 + q1, ConditionalOperator::EQ, 1.0)};
    // Every term is a coefficient followed by its variable ids, so 2 q0 q1 - q0 + 1 becomes
    // [2.0,0,1], [-1.0,0] and a lone [1.0]. An equality is sent as a lower and an upper bound with
    // the same value.
    EXPECT_EQ(Build(objective, constraints),
              R"({"time_limit_ms":1000.0,"sparse_objective":[[2.0,0,1],[-1.0,0],[1.0]],)"
              R"("constraints":[{"expression":[[1.0,0],[1.0,1]],"lower":1.0,"upper":1.0}]})");
    EXPECT_TRUE(warnings.empty());
}

TEST_F(EngineRequest, AutoSendsLinearObjectivesSparseWithoutAskingTheService) {
    // Dense enough, but without a quadratic term: no version query (the
    // default url is out of reach here) and no warning.
    const Poly objective = q0 + 2.0 * q1 + 3.0;
    EXPECT_EQ(Build(objective, {}), R"({"sparse_objective":[[1.0,0],[2.0,1],[3.0]],"constraints":[]})");
    EXPECT_TRUE(warnings.empty());
}

TEST_F(EngineRequest, DenseWithACubicTermWarnsAndGoesSparse) {
    // Asking for Dense is a wish, not a guarantee. The degree three term cannot be held by that
    // format, so the request goes out sparse with a warning and without an exception.
    client.objective_format.Set(ObjectiveFormat::Dense);
    client.solver.Set(VantrelAEClientSolver::Pubo);
    const Poly objective = TermPoly(binaries, Symbols{0, 1, 2}, 1.5);
    // The Pubo solver gets its constraints under "penalties", and the key is present even when the
    // list is empty.
    EXPECT_EQ(Build(objective, {}), R"({"sparse_objective":[[1.5,0,1,2]],"penalties":[]})");
    EXPECT_EQ(warnings, std::vector<std::string>{"the objective function is sent in a sparse format because the dense "
                                                 "format holds quadratic terms only."});
}

TEST_F(EngineRequest, PenaltiesCarryThresholdAndWeight) {
    client.solver.Set(VantrelAEClientSolver::Qubo);
    client.parameters.penalty_weight_calibration.Set(true);
    auto constraint = MakeConstraint(q0 + q1, ConditionalOperator::EQ, 1.0);
    constraint->SetWeight(3.0);
    // (q0 + q1 - 1)^2 over binaries, in the penalty's own term order.
    std::string expression;
    // Since q^2 = q for a binary, the square expands to 2 q0 q1 - q0 - q1 + 1, which is 0 when
    // exactly one variable is 1. The expected text is built from the penalty itself so that the
    // test does not depend on the order of those terms.
    for (const auto &[key, c] : constraint->GetPenalty()) {
        // An empty string means that this is the first term, which takes no comma before it.
        expression += expression.empty() ? "[" : ",[";
        char buffer[32];
        // The result of FormatReal marks where the text in the buffer ends, so the string is cut
        // there and does not rely on a terminating zero.
        expression += std::string(buffer, json::FormatReal(c, buffer));
        for (auto id : key) expression += "," + std::to_string(id);
        expression += "]";
    }
    // The weight travels in a field of its own beside the expression, and the threshold for this
    // equality is 0.
    EXPECT_EQ(Build(q0, {constraint}),
              R"({"penalty_weight_calibration":true,"sparse_objective":[[1.0,0]],"penalties":[{"expression":[)" +
                  expression + R"(],"threshold":0.0,"weight":3.0}]})");
    EXPECT_TRUE(warnings.empty());
}

TEST_F(EngineRequest, ConstraintSolverWarnsAboutCalibrationAndWeights) {
    // Setting the parameter at all is what triggers the warning, even with false, and the value is
    // still written into the request.
    client.parameters.penalty_weight_calibration.Set(false);
    auto near_one = MakeConstraint(q0, ConditionalOperator::LE, 1.0);
    // Differs from 1 by 5e-11 only, next to a weight of 3 that is plainly different.
    near_one->SetWeight(1.00000000005);
    auto three = MakeConstraint(q1, ConditionalOperator::GE, 0.0);
    three->SetWeight(3.0);
    // LE sends an upper bound alone and GE a lower bound alone; the weights appear nowhere in the
    // text.
    EXPECT_EQ(Build(q0 + q1, {near_one, three}),
              R"({"penalty_weight_calibration":false,"sparse_objective":[[1.0,0],[1.0,1]],"constraints":[)"
              R"({"expression":[[1.0,0]],"upper":1.0},{"expression":[[1.0,1]],"lower":0.0}]})");
    // The order counts: calibration first, then the weights, with one message for the whole list
    // of constraints.
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "Only PUBO or QUBO solvers support penalty_weight_calibration. Ignored.",
                            "Vantrel AE adjusts the weight of each constraint by itself, so the Constraint solver "
                            "ignores the weight that you set"}));
}

TEST_F(EngineRequest, StrictBoundsOfIntegerValuedSidesAreTightened) {
    client.objective_format.Set(ObjectiveFormat::Sparse);
    // With whole coefficients over binaries this side takes whole values only, so a strict bound
    // can be moved to the next integer inside: < 2 becomes 1, > 0 becomes 1 and < 2.5 becomes 2.
    const Poly integral = q0 + 2.0 * q1;
    // The coefficient 0.5 allows values between integers, so no tighter bound is derived: < 1 and
    // > 0.25 are sent as 1.0 and 0.25, and the strictness itself is lost in the request.
    const Poly fractional = 0.5 * q0 + q1;
    // A range needs two bounds, which MakeConstraint does not take. Both ends are sent unchanged.
    auto bw = std::make_shared<Constraint>(Conditional(q0 + q1, ConditionalOperator::BW, 0.0, 2.0), nullptr, "");
    const ConstraintList constraints{MakeConstraint(integral, ConditionalOperator::LT, 2.0),
                                     MakeConstraint(integral, ConditionalOperator::GT, 0.0),
                                     MakeConstraint(integral, ConditionalOperator::LT, 2.5),
                                     MakeConstraint(fractional, ConditionalOperator::LT, 1.0),
                                     MakeConstraint(fractional, ConditionalOperator::GT, 0.25), bw};
    const std::string request = Build(q0 * q1, constraints, true);
    const std::string expected_constraints =
        R"("constraints":[{"expression":[[1.0,0],[2.0,1]],"upper":1.0},{"expression":[[1.0,0],[2.0,1]],"lower":1.0},)"
        R"({"expression":[[1.0,0],[2.0,1]],"upper":2.0},{"expression":[[0.5,0],[1.0,1]],"upper":1.0},)"
        R"({"expression":[[0.5,0],[1.0,1]],"lower":0.25},{"expression":[[1.0,0],[1.0,1]],"lower":0.0,"upper":2.0}]})";
    // Compares the tail alone, which leaves the form of the quadratic objective outside this test.
    EXPECT_TRUE(request.ends_with(expected_constraints)) << request;
}

TEST_F(EngineRequest, TrivialModelsAreRefusedWithChecksOn) {
    const std::string message =
        "No variable appears in the objective function or in the constraints. Give VantrelAEClient a model that has "
        "a variable with a coefficient that is not 0";
    // The message is a std::string, so EXPECT_EQ compares the characters of what() and not two
    // pointers.
    auto expect_trivial = [&](const Poly &objective, const ConstraintList &constraints) {
        try {
            Build(objective, constraints);
            ADD_FAILURE() << "built";
        } catch (const TrivialModelError &e) {
            EXPECT_EQ(e.what(), message);
        }
    };
    expect_trivial(Poly(5.0), {});
    expect_trivial(Poly(), {});
    // A binary is at most 1 anyway, so q0 <= 1 rules nothing out and does not rescue the model.
    // The equality q0 = 1 below does restrict q0, and that model builds.
    expect_trivial(Poly(5.0), {MakeConstraint(q0, ConditionalOperator::LE, 1.0)});
    EXPECT_NO_THROW(Build(Poly(5.0), {MakeConstraint(q0, ConditionalOperator::EQ, 1.0)}));
    // The driver has checked its model already: an empty objective goes out.
    EXPECT_EQ(Build(Poly(), {}, true), R"({"sparse_objective":[],"constraints":[]})");
    // With checks skipped, a constant objective is sent as a single term without ids, while the
    // zero polynomial above gives an empty list.
    EXPECT_EQ(Build(Poly(5.0), {}, true), R"({"sparse_objective":[[5.0]],"constraints":[]})");
}

// One solver with the degrees of an objective and of a constraint. The message is compared in
// full, and a null pointer stands for a request that must build.
struct CheckCase {
    VantrelAEClientSolver solver;
    int objective_degree;
    int constraint_degree;
    const char *message;  // nullptr: builds
};

// The base is already a googletest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class EngineChecks : public EngineRequest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(EngineChecks, DegreeLimitsPerSolver) {
    const CheckCase &c = GetParam();
    client.solver.Set(c.solver);
    client.objective_format.Set(ObjectiveFormat::Sparse);
    // Multiplies the first variables, ids 0 up to degree - 1. The ids are distinct, so no factor
    // collapses through q^2 = q and the product has exactly the degree asked for.
    auto monomial = [&](int degree) {
        std::vector<IndexType> ids;
        for (int i = 0; i < degree; ++i) ids.push_back(static_cast<IndexType>(i));
        return TermPoly(binaries, Symbols(std::span<const IndexType>(ids)), 1.0);
    };
    // A product of binaries is 0 or 1, so <= 0 really excludes something and the constraint does
    // not drop out as trivially true.
    const ConstraintList constraints{MakeConstraint(monomial(c.constraint_degree), ConditionalOperator::LE, 0.0)};
    if (c.message == nullptr) {
        EXPECT_NO_THROW(Build(monomial(c.objective_degree), constraints));
        return;
    }
    try {
        Build(monomial(c.objective_degree), constraints);
        ADD_FAILURE() << "built";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), c.message);
    }
}

// One text ends with a full stop and the other does not. They are compared character by character,
// so the difference has to stay.
constexpr const char *kObjectiveTooHigh = "the degree of the objective polynomial is too high to solve.";
constexpr const char *kPenaltyTooHigh = "the degree of the penalty polynomial is too high to solve";

// The rows sit at a limit and one above it: degree 4 passes and 5 fails for Constraint and Pubo, 2
// passes and 3 fails for Qubo. The third row shows that the Constraint solver limits the
// constraint's degree as well, with the wording for penalties.
INSTANTIATE_TEST_SUITE_P(
    Solvers, EngineChecks,
    ::testing::Values(CheckCase{VantrelAEClientSolver::Constraint, 4, 4, nullptr},
                      CheckCase{VantrelAEClientSolver::Constraint, 5, 1, kObjectiveTooHigh},
                      CheckCase{VantrelAEClientSolver::Constraint, 2, 5, kPenaltyTooHigh},
                      CheckCase{VantrelAEClientSolver::Pubo, 4, 1, nullptr},
                      CheckCase{VantrelAEClientSolver::Pubo, 5, 1, kObjectiveTooHigh},
                      CheckCase{VantrelAEClientSolver::Qubo, 2, 1, nullptr},
                      CheckCase{VantrelAEClientSolver::Qubo, 3, 1, kObjectiveTooHigh},
                      // q0 q1 q2 <= 0 has a penalty of degree three: over the Qubo limit.
                      CheckCase{VantrelAEClientSolver::Qubo, 2, 3, kPenaltyTooHigh}));

TEST_F(EngineRequest, RefusesOtherVariableTypesAndForeignAllocators) {
    auto mixed = MakeAllocator({VariableType::Binary, VariableType::Ising});
    try {
        // The objective is a single Ising variable of degree one, yet the refusal uses the degree
        // message, so that text does not prove that the degree was the cause.
        Build(Var(mixed, 1), {});
        ADD_FAILURE();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), kObjectiveTooHigh);
    }
    auto other = MakeAllocator({VariableType::Binary});
    try {
        // Id 0 exists in both allocators, so nothing but the allocator itself tells the two
        // variables apart. Without the check both would be written as the same id.
        Build(q0, {MakeConstraint(Var(other, 0), ConditionalOperator::EQ, 1.0)});
        ADD_FAILURE();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "arithmetic operation between polynomials with different variable allocator is invalid");
    }
}

// A refused Set must leave the stored value alone, which is why each case reads 5.0 back after the
// exception.
TEST(VantrelAEClientSettings, ValidatorsRefuseAndKeepThePreviousValue) {
    VantrelAEClient client;
    client.parameters.time_limit_ms.Set(Milliseconds(5.0));
    // Minus infinity is reported as out of range, not as infinite, so the sign decides before
    // finiteness. NaN is not below 0 in any comparison and has to be caught by the finiteness
    // rule.
    const std::pair<double, const char *> cases[] = {
        {-1.0, "time_limit_ms must be >= 0"},
        {-std::numeric_limits<double>::infinity(), "time_limit_ms must be >= 0"},
        {std::numeric_limits<double>::infinity(), "time_limit_ms must be finite"},
        {std::numeric_limits<double>::quiet_NaN(), "time_limit_ms must be finite"},
    };
    for (const auto &[value, message] : cases) {
        try {
            client.parameters.time_limit_ms.Set(Milliseconds(value));
            ADD_FAILURE() << value;
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), message);
        }
        EXPECT_EQ(client.parameters.time_limit_ms.Get()->count(), 5.0);
    }
    EXPECT_THROW(client.async_threshold_ms.Set(Milliseconds(std::nan(""))), std::invalid_argument);
    EXPECT_THROW(client.parameters.num_gpus.Set(-1), std::invalid_argument);
    // Zero is the smallest accepted count; it must not throw although -1 does.
    client.parameters.num_gpus.Set(0);
    EXPECT_THROW(client.url.Set(""), std::invalid_argument);
    // The refused empty address leaves the default in place.
    EXPECT_EQ(client.url.Get(), VantrelAEClient::kDefaultUrl);
}

// Each setting checks and stores through its own object. If a copy kept a link to its source,
// setting 3 on the copy would show up in the client, or the copy would still hold 2.
TEST(VantrelAEClientSettings, CopiesValidateIntoThemselves) {
    VantrelAEClient client;
    client.token.Set("secret");
    client.parameters.num_gpus.Set(2);
    VantrelAEClient copy(client);
    copy.parameters.num_gpus.Set(3);
    copy.url.Set("http://127.0.0.1:1");
    EXPECT_EQ(client.parameters.num_gpus.Get(), 2);
    EXPECT_EQ(client.url.Get(), VantrelAEClient::kDefaultUrl);
    EXPECT_EQ(copy.token.Get(), "secret");
    // The move has to carry the changed values along. Only the new object is read from here on.
    VantrelAEClient moved(std::move(copy));
    EXPECT_EQ(moved.parameters.num_gpus.Get(), 3);
    EXPECT_EQ(moved.url.Get(), "http://127.0.0.1:1");
    // The token is masked as three stars, and parameters that were never set are left out, so
    // num_gpus stands alone.
    EXPECT_EQ(Format("{}", moved),
              R"({"url":"http://127.0.0.1:1","token":"***","compression":true,"objective_format":"Auto",)"
              R"("solver":"Constraint","parameters":{"num_gpus":3}})");
}

TEST(VantrelAEClientPolling, WaitsFollowTheBudget) {
    EXPECT_EQ(detail::FirstPollWait(500), 500);
    EXPECT_EQ(detail::FirstPollWait(10000), 1000);
    EXPECT_EQ(detail::RunningPollWait(5000, 100), 100);
    EXPECT_EQ(detail::RunningPollWait(5000, -1000), 100);
    EXPECT_EQ(detail::RunningPollWait(60000, 59999.7), 59999);
    EXPECT_EQ(detail::RunningPollWait(60000, 0), 600);
    EXPECT_EQ(detail::RunningPollWait(100099, 0), 1000);
    EXPECT_EQ(detail::RunningPollWait(10099, 0), 100);
    // Budgets past 32 bits stay exact instead of wrapping.
    EXPECT_EQ(detail::RunningPollWait(1e12, 1e12), 1e12);
    // A negative second argument falls back to the hundredth, here capped at 1000.
    EXPECT_EQ(detail::RunningPollWait(1e12, -5e11), 1000);
}

// The location is text from the service's answer, so it has to be a path on the same host: one
// leading slash and no raw blanks or control characters. An encoded space such as %20 and a query
// are accepted.
TEST(VantrelAEClientPolling, OnlyPlainPathsAreFollowed) {
    for (const char *ok : {"/v1/jobs/7", "/v1/jobs/abc?x=1", "/a%20b"}) {
        EXPECT_TRUE(detail::IsSafeJobLocation(ok)) << ok;
    }
    // Two leading slashes name another host in a URL reference. A raw space would end the target
    // in the HTTP request line, and a line break would begin a new header. A full address inside a
    // query is refused too, as is the control character 0x7f.
    for (const char *bad : {"", "v1/jobs/7", "http://evil.example/x", "//evil.example/x", "/a b", "/a\tb", "/a\r\nX: y",
                            "/x?next=https://evil.example", "/\x7f"}) {
        EXPECT_FALSE(detail::IsSafeJobLocation(bad)) << bad;
    }
}

TEST(VantrelAEClientRecords, PrintAsJson) {
    VantrelAEClientResult result;
    VantrelAEClientResultSolution solution;
    solution.time_stamp_ms = Milliseconds(812.5);
    solution.objective = -3;
    solution.values = {1, 0, 1};
    solution.status = VantrelAEClientSolutionStatus::Feasible;
    // Real members keep a decimal point even for whole values, so -3 prints as -3.0, while the
    // entries of values print as integers.
    EXPECT_EQ(Format("{}", solution),
              R"({"time_stamp_ms":812.5,"objective":-3.0,"values":[1,0,1],"status":"Feasible"})");
    result.solutions.push_back(solution);
    result.execution_time_ms = Milliseconds(1000.0);
    result.num_samplings = 18446744073709551615ull;
    result.warnings = {"w"};
    // Unlike unset client parameters, untouched members of a result are printed with their
    // defaults. The 64-bit count keeps all its digits, and response_time does not appear.
    EXPECT_EQ(Format("{}", result),
              R"({"solutions":[{"time_stamp_ms":812.5,"objective":-3.0,"values":[1,0,1],"status":"Feasible"}],)"
              R"("execution_time_ms":1000.0,"queue_time_ms":0.0,"submitted_at":"","started_at":"","num_gpus":0,)"
              R"("num_samplings":18446744073709551615,"num_flips":0,"warnings":["w"],"version":""})");
    // With no parameter set the object is empty.
    EXPECT_EQ(Format("{:p}", VantrelAEClientParameters()), "{}");
    EXPECT_EQ(Format("{}", VantrelAEClientSolutionStatus::Optimal), "Optimal");
    EXPECT_EQ(Format("{:r}", VantrelAEClientSolver::Qubo), "VantrelAEClientSolver.Qubo");
    // A value without a name still formats, leaving nothing after the dot, and does not throw.
    EXPECT_EQ(Format("{:r}", static_cast<VantrelAEClientSolver>(7)), "VantrelAEClientSolver.");
}

}  // namespace
}  // namespace libzel
