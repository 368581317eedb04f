/*
 * Checks ConvertModel end to end by comparing it with exhaustive search. A typical test builds a
 * small model, finds its true optimum with BruteForceOptimum, converts it under a table of
 * accepted degrees, solves the result with IntermediateOptimum and sends the best assignment
 * through MapBack to score it against the original model. The sweeps do this for a fixed mixed
 * model and for random ones; the later tests pin single outcomes such as error messages, allocator
 * identity and retained constraint fields. Conversion can make penalties add variables to the
 * user's allocator, so tests that decode read its size beforehand.
 */
#include "libzel/conversion/convert_model.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "../poly/poly_support.hpp"
#include "conversion_support.hpp"
#include "libzel/constraint/factories.hpp"
#include "libzel/poly/format_poly.hpp"
#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "libzel/process/log.hpp"
#include "type_letters.hpp"

namespace libzel {
namespace {

using testing::BruteForceOptimum;
using testing::Feasible;
using testing::IntermediateOptimum;
using testing::MapBack;
using testing::operator*;
using testing::Var;
using testing::MakeAllocator;


// Moves a factory's temporary into shared ownership, which is the form ConstraintList holds and
// which lets several Model copies refer to one constraint.
std::shared_ptr<Constraint> Shared(Constraint &&c) { return std::make_shared<Constraint>(std::move(c)); }

// Three Binary, two Ising and two Integer variables in a cubic objective,
// a one-hot equality and an inequality.
struct MixedModel {
    // Declared before the model and initialised in place, so it exists by the time the constructor
    // body allocates variables from it.
    std::shared_ptr<VariableAllocator> allocator = std::make_shared<VariableAllocator>();
    Model model;

    // Builds the same model on each call, but with a new allocator and new constraints, so no
    // penalty made in one test carries over to another. The seven variables span 2^3 * 2^2 * 4 * 4
    // = 512 assignments, few enough to enumerate for each case.
    explicit MixedModel(double weight) {
        // Allocates one variable and wraps it as a one-term Poly. The bounds stay empty for Binary
        // and Ising, whose domains are fixed; Integer needs both, because Domain dereferences
        // them.
        auto v = [&](VariableType type, std::optional<double> lo = {}, std::optional<double> hi = {}) {
            return Poly(allocator, Symbols{allocator->Allocate(type, lo, hi)});
        };
        Poly x0 = v(VariableType::Binary), x1 = v(VariableType::Binary), x2 = v(VariableType::Binary);
        Poly s0 = v(VariableType::Ising), s1 = v(VariableType::Ising);
        Poly n0 = v(VariableType::Integer, -1.0, 2.0), n1 = v(VariableType::Integer, 0.0, 3.0);
        // The feasible minimum is -7, at x1 = 1, s0 = 1, s1 = -1, n0 = 0, n1 = 3: s0 * s1 gives
        // -1, 1.5 * s1 gives -1.5, -2 * x1 * n1 gives -6 and 0.5 * n1 gives 1.5. Setting x0 = x1 =
        // 1 with s0 = s1 = -1 would reach -8, so a conversion that loses the one-hot constraint
        // gives a different optimum.
        Poly objective = 2.0 * (x0 * x1 * x2) + -3.0 * (x0 * s0 * s1) + s0 * s1 + n0 * n0 + -2.0 * (x1 * n1) +
                         1.5 * s1 + -1.0 * (x2 * n0) + 0.5 * n1;
        ConstraintList constraints;
        constraints.push_back(Shared(EqualTo(x0 + x1 + x2, 1.0, "one")));
        // n0 + n1 runs from -1 to 5, so the bound really excludes assignments, and the best one
        // sits right on it with 0 + 3 = 3.
        constraints.push_back(Shared(LessEqual(n0 + n1, 3.0, "sum", PenaltyFormulation::Default)));
        // The weight scales the penalties only; BruteForceOptimum ignores it and rejects violating
        // assignments outright. It must make a violation cost more than the objective can gain by
        // it, which is 1 for the one-hot constraint above.
        for (auto &c : constraints) c->SetWeight(weight);
        model = Model(std::move(objective), std::move(constraints));
    }
};

// One parameter set of the BruteForce suite. The name doubles as the test name suffix, so it must
// be unique and may hold only letters, digits and underscores.
struct Case {
    std::string name;
    AcceptableDegrees degrees;
    QuadratizationMethod method;
    IntegerEncodingMethod encoding;
};

// Builds one row of accepted degrees. The argument order has to agree with VariableTypeIndex,
// which the tests use to look up a record's type in the row.
AcceptableDegrees::PerVariableType Table(Degree b, Degree s, Degree i, Degree r) { return {b, s, i, r}; }

// Crosses every table with both quadratization methods and all four integer encodings: 6 * 2 * 4 =
// 48 cases, with names such as CubicBinarySubstituteUnary.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    const std::vector<std::pair<std::string, AcceptableDegrees>> tables = {
        {"BinaryQuadraticOnly", {Table(Q, Z, Z, Z), Table(Z, Z, Z, Z), Table(Z, Z, Z, Z)}},
        {"IsingQuadraticOnly", {Table(Z, Q, Z, Z), Table(Z, Z, Z, Z), Table(Z, Z, Z, Z)}},
        {"LinearBinaryConstraints", {Table(Q, Z, Z, Z), Table(L, Z, Z, Z), Table(L, Z, Z, Z)}},
        {"QuadraticEverywhere", {Table(Q, Q, Q, Z), Table(Q, Q, Q, Z), Table(Q, Q, Q, Z)}},
        {"HighOrderBinary", {Table(H, Z, Z, Z), Table(H, Z, Z, Z), Table(H, Z, Z, Z)}},
        {"CubicBinary", {Table(Degree::Cubic, Z, Z, Z), Table(L, Z, Z, Z), Table(Z, Z, Z, Z)}},
    };
    const std::vector<std::pair<std::string, QuadratizationMethod>> methods = {
        {"Ishikawa", QuadratizationMethod::IshikawaKZFD}, {"Substitute", QuadratizationMethod::Substitute}};
    const std::vector<std::pair<std::string, IntegerEncodingMethod>> encodings = {
        {"Unary", IntegerEncodingMethod::Unary},
        {"Linear", IntegerEncodingMethod::Linear},
        {"Binary", IntegerEncodingMethod::Binary},
        {"Default", IntegerEncodingMethod::Default}};
    for (const auto &[table_name, table] : tables) {
        for (const auto &[method_name, method] : methods) {
            for (const auto &[encoding_name, encoding] : encodings) {
                cases.push_back({table_name + method_name + encoding_name, table, method, encoding});
            }
        }
    }
    return cases;
}

// The fixture holds no state. Both TEST_P bodies that use it run once per case and build their own
// MixedModel.
class BruteForce : public ::testing::TestWithParam<Case> {};

// The solver's best answer, mapped back, is the model's optimum.
TEST_P(BruteForce, IntermediateOptimumIsTheModelOptimum) {
    const Case &c = GetParam();
    MixedModel m(20.0);
    const double optimum = BruteForceOptimum(m.model);
    // Taken before the conversion, because making a penalty may add a variable to this allocator,
    // and only the ids the model was built with are to be decoded.
    const std::size_t input_size = m.allocator->size();

    ConversionOptions options;
    options.quadratization_method = c.method;
    options.integer_encoding_method = c.encoding;
    options.substitution_multiplier = 2.0;
    auto [intermediate, mapping] = ConvertModel(m.model, c.degrees, options);

    // Only accepted types and degrees remain.
    for (const VariableRecord &record : intermediate.GetAllocator()->records()) {
        // A Zero in the objective row means the solver refuses that type. The check covers each
        // record of the new allocator, including variables that come only from constraints or from
        // the conversion itself.
        EXPECT_NE(c.degrees.objective[VariableTypeIndex(record.type)], Degree::Zero) << c.name;
    }
    // Takes the highest degree accepted for Binary, Ising or Integer, and uses the enumerator's
    // number as the limit. This relies on the Degree enumerators growing with the degree they
    // allow. Real is left out, as no table here accepts it.
    const int objective_limit = static_cast<int>(
        std::max({c.degrees.objective[0], c.degrees.objective[1], c.degrees.objective[2]}));
    EXPECT_LE(intermediate.objective()->Degree(), objective_limit);
    EXPECT_EQ(mapping.input_allocator, m.allocator);

    std::vector<double> best;
    // The two optima agree only if the penalties vanish at the best point and no violating point
    // scores lower, so this one comparison tests the objective, the penalties and the weights
    // together.
    EXPECT_NEAR(IntermediateOptimum(intermediate, &best), optimum, 1e-9) << c.name;
    std::vector<double> decoded = MapBack(mapping, best, input_size);
    // Equal optima do not prove that the mapping is right, so the decoded point must also satisfy
    // the original constraints and reach the optimum in the original objective.
    EXPECT_TRUE(Feasible(m.model, decoded)) << c.name;
    EXPECT_NEAR(testing::At(*m.model.objective(), decoded), optimum, 1e-9) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Tables, BruteForce, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case> &info) { return info.param.name; });

// Declared ahead of its definition because RealVariablesSpanTheirBounds calls it first.
AcceptableDegrees Qubo();

// Random small models of every type but Real, random terms up to degree four
// and random constraints: each conversion either fails in planning or keeps
// the optimum through its mapping.
TEST(ConvertModel, RandomModelsKeepTheirOptimum) {
    // The fixed seed makes a run repeatable. The standard fixes the engine's numbers but not those
    // of uniform_real_distribution, so coefficients may differ between standard libraries.
    std::mt19937 rng(20261213);
    const std::vector<AcceptableDegrees> tables = {
        {Table(Q, Z, Z, Z), Table(Z, Z, Z, Z), Table(Z, Z, Z, Z)},
        {Table(Z, Q, Z, Z), Table(Z, Z, Z, Z), Table(Z, Z, Z, Z)},
        {Table(Q, Q, Z, Z), Table(L, L, Z, Z), Table(L, L, Z, Z)},
        {Table(Degree::Cubic, Z, Z, Z), Table(Q, Z, Z, Z), Table(Q, Z, Z, Z)},
        {Table(Q, Z, Q, Z), Table(Q, Z, Q, Z), Table(L, Z, L, Z)},
        {Table(H, H, Z, Z), Table(Z, Z, Z, Z), Table(Z, Z, Z, Z)},
    };
    // These counters keep the test from passing emptily: a refused model or one too large to
    // enumerate skips the comparisons, and the totals are checked after the loop.
    int converted = 0;
    int checked = 0;
    for (int round = 0; round < 120; ++round) {
        auto a = std::make_shared<VariableAllocator>();
        std::vector<Poly> vars;
        const int count = 3 + static_cast<int>(rng() % 3);
        for (int i = 0; i < count; ++i) {
            switch (rng() % 3) {
                case 0:
                    vars.emplace_back(a, Symbols{a->Allocate(VariableType::Binary, std::nullopt, std::nullopt)});
                    break;
                case 1:
                    vars.emplace_back(a, Symbols{a->Allocate(VariableType::Ising, std::nullopt, std::nullopt)});
                    break;
                default: {
                    // The lower bound is -1 or 0 and the upper bound lies 1 to 3 above it, so an
                    // Integer has two to four values; -1 with a draw of 2 gives the range -1 to 2.
                    const double lo = static_cast<double>(rng() % 2) - 1.0;
                    vars.emplace_back(a, Symbols{a->Allocate(VariableType::Integer, lo, lo + 1 + rng() % 3)});
                }
            }
        }
        std::uniform_real_distribution<double> coefficient(-2.0, 2.0);
        // Factors are drawn with repetition, so the real degree can be below the requested one: a
        // repeated Binary collapses to itself and a repeated Ising squares to 1, while a repeated
        // Integer keeps its power.
        auto random_term = [&](int degree) {
            Poly term(a, coefficient(rng));
            for (int k = 0; k < degree; ++k) term *= vars[rng() % vars.size()];
            return term;
        };
        Poly objective(a, 0.0);
        for (int t = 0; t < 5; ++t) objective += random_term(1 + static_cast<int>(rng() % 4));
        ConstraintList constraints;
        if (rng() % 2 == 0) {
            // This can be impossible to satisfy: two Ising variables sum to -2, 0 or 2, never 1.
            // BruteForceOptimum then returns infinity and the round is skipped below.
            Poly left = vars[0] + vars[1];
            constraints.push_back(Shared(EqualTo(std::move(left), 1.0, "")));
        }
        if (rng() % 2 == 0) {
            Poly left = vars[vars.size() - 1] * vars[0] + vars[1];
            constraints.push_back(Shared(LessEqual(std::move(left), 1.0, "", PenaltyFormulation::Default)));
        }
        for (auto &c : constraints) c->SetWeight(40.0);
        Model model(std::move(objective), std::move(constraints));
        const double optimum = BruteForceOptimum(model);
        const std::size_t input_size = a->size();

        ConversionOptions options;
        options.quadratization_method =
            rng() % 2 == 0 ? QuadratizationMethod::IshikawaKZFD : QuadratizationMethod::Substitute;
        // Relies on the four encoding methods being numbered 0 to 3.
        options.integer_encoding_method = static_cast<IntegerEncodingMethod>(rng() % 4);
        options.substitution_multiplier = 2.0;
        const AcceptableDegrees &degrees = tables[rng() % tables.size()];
        // Declared outside the try block so that the converted model outlives it.
        std::pair<Model, IntermediateMapping> result;
        try {
            result = ConvertModel(model, degrees, options);
        } catch (const std::invalid_argument &e) {
            // A refusal is accepted only with one of these messages; rfind with position 0 tests
            // for a prefix. Exceptions of other kinds are not caught here and fail the test.
            const std::string message = e.what();
            EXPECT_TRUE(message.rfind("Model conversion failed", 0) == 0 ||
                        message == "Cannot reduce degree to the required degree by Substitute method" ||
                        message == "Quadratization of a term other than binary-only or Ising-only is not supported")
                << message;
            continue;
        }
        ++converted;
        auto &[intermediate, mapping] = result;
        // Skips what the oracle cannot judge: a result without variables, one with more than 16,
        // where enumeration takes at least 2^17 assignments, and a model with no feasible point,
        // whose penalties would still give a finite value to compare with infinity.
        if (!intermediate.GetAllocator() || intermediate.GetAllocator()->size() > 16 || std::isinf(optimum)) continue;
        ++checked;
        std::vector<double> best;
        const double found = IntermediateOptimum(intermediate, &best);
        EXPECT_NEAR(found, optimum, 1e-7) << "round " << round;
        std::vector<double> decoded = MapBack(mapping, best, input_size);
        EXPECT_TRUE(Feasible(model, decoded)) << "round " << round;
        EXPECT_NEAR(testing::At(*model.objective(), decoded), optimum, 1e-7) << "round " << round;
    }
    // Out of 120 rounds, more than half must convert and more than a quarter must reach the
    // comparison.
    EXPECT_GT(converted, 60);
    EXPECT_GT(checked, 30);
}

// Left-hand sides whose Ising variables square away in the penalty
// ((2 q s)^2 = 4 q): the constraint stays in the intermediate model beside
// its penalty, so its left-hand side must end in the solver's one type too.
// The oracle reads every intermediate variable as that type, as the solver
// does, and decodes its best answer through the mapping.
TEST(ConvertModel, NoVariableOfARefusedTypeReachesTheSolver) {
    std::mt19937 rng(917);
    // Pairs a table with the one type its solver takes, which is both the type expected of each
    // record and the domain the oracle enumerates.
    struct ClientTable {
        AcceptableDegrees degrees;
        VariableType type;
    };
    const std::vector<ClientTable> tables = {
        {{Table(Q, Z, Z, Z), Table(Z, Z, Z, Z), Table(Z, Z, Z, Z)}, VariableType::Binary},
        {{Table(Q, Z, Z, Z), Table(L, Z, Z, Z), Table(L, Z, Z, Z)}, VariableType::Binary},
        {{Table(Z, Q, Z, Z), Table(Z, Z, Z, Z), Table(Z, Z, Z, Z)}, VariableType::Ising},
        {{Table(Z, Q, Z, Z), Table(Z, L, Z, Z), Table(Z, L, Z, Z)}, VariableType::Ising},
    };
    std::uniform_real_distribution<double> coefficient(-2.0, 2.0);
    for (int round = 0; round < 80; ++round) {
        auto a = std::make_shared<VariableAllocator>();
        std::vector<Poly> binary, ising;
        for (int i = 0, n = 1 + static_cast<int>(rng() % 3); i < n; ++i) {
            binary.emplace_back(a, Symbols{a->Allocate(VariableType::Binary, std::nullopt, std::nullopt)});
        }
        for (int i = 0, n = 1 + static_cast<int>(rng() % 2); i < n; ++i) {
            ising.emplace_back(a, Symbols{a->Allocate(VariableType::Ising, std::nullopt, std::nullopt)});
        }
        // Picks with repetition, so a product of two picks may be a single variable and a sum of
        // two may be twice one variable.
        auto pick = [&](const std::vector<Poly> &from) { return from[rng() % from.size()]; };
        // The objective uses Binary variables only, so the Ising ones enter the model through the
        // constraint alone.
        Poly objective(a, 0.0);
        for (int t = 0; t < 3; ++t) objective += coefficient(rng) * pick(binary);
        if (rng() % 2 == 0) objective += coefficient(rng) * (pick(binary) * pick(binary));
        ConstraintList constraints;
        // Both terms of the left-hand side share this one Ising variable, so it factors out and
        // vanishes when squared: (2 q s + p s)^2 = 4 q + 4 q p + p for Binary q and p.
        const Poly s = pick(ising);
        Poly left = (rng() % 2 == 0 ? 2.0 : -1.5) * (pick(binary) * s);
        if (rng() % 2 == 0) left += pick(binary) * s;
        constraints.push_back(Shared(EqualTo(std::move(left), 0.0, "")));
        // May make the model infeasible: picking one variable twice asks for 2 q = 1, and a pair
        // that the first constraint forces to 0 cannot sum to 1. The isinf test below drops such
        // rounds.
        if (rng() % 3 == 0) constraints.push_back(Shared(EqualTo(pick(binary) + pick(binary), 1.0, "")));
        for (auto &c : constraints) c->SetWeight(40.0);
        Model model(std::move(objective), std::move(constraints));
        const double optimum = BruteForceOptimum(model);
        if (std::isinf(optimum)) continue;
        const std::size_t input_size = a->size();

        // Cycles through the tables, so each gets 20 of the 80 rounds before infeasible ones are
        // dropped.
        const ClientTable &table = tables[round % tables.size()];
        auto [intermediate, mapping] = ConvertModel(model, table.degrees, ConversionOptions{});
        const std::shared_ptr<VariableAllocator> target = intermediate.GetAllocator();
        // Stops the test here on a null allocator, since the loop below dereferences it.
        ASSERT_TRUE(target) << "round " << round;
        for (const VariableRecord &record : target->records()) {
            EXPECT_EQ(record.type, table.type) << "round " << round << ": " << target->GetName(record.id);
        }
        std::vector<double> best;
        // Passing the type matters: an Ising variable left in a Binary model would be enumerated
        // as 0 and 1 here, and the optimum or the decoded values would show it.
        EXPECT_NEAR(IntermediateOptimum(intermediate, &best, table.type), optimum, 1e-9) << "round " << round;
        const std::vector<double> decoded = MapBack(mapping, best, input_size);
        for (IndexType id = 0; id < input_size; ++id) {
            // MapBack leaves 0 for an id without an image, and 0 is not a valid Ising value, so
            // only mapped ids are held to their domain.
            if (!mapping.Find(id)) continue;
            EXPECT_TRUE(a->record(id).IsValidValue(decoded[id])) << "round " << round << ": id " << id;
        }
        EXPECT_TRUE(Feasible(model, decoded)) << "round " << round;
        EXPECT_NEAR(testing::At(*model.objective(), decoded), optimum, 1e-9) << "round " << round;
    }
}

// Every stage that issues variables runs over the mixed model under one of
// these tables; converting it again and again must neither grow the user's
// allocator nor change what a conversion gives.
TEST_P(BruteForce, RepeatedConversionsLeaveTheUsersAllocatorAsItWas) {
    const Case &c = GetParam();
    MixedModel m(20.0);
    // A penalty may issue its own variable once, when it is first made.
    for (const auto &constraint : m.model.constraints()) constraint->GetPenalty();
    const std::size_t input_size = m.allocator->size();
    ConversionOptions options;
    options.quadratization_method = c.method;
    options.integer_encoding_method = c.encoding;
    // Renders all that a caller can see of a conversion: the model, each new variable's name and
    // type, and the image of each input id. Comparing text lets results on different allocators be
    // compared, and a name or id that drifts between runs shows up as a difference.
    auto describe = [&](const std::pair<Model, IntermediateMapping> &converted) {
        const auto &[intermediate, mapping] = converted;
        std::string text = Format("{}\n", intermediate);
        for (const VariableRecord &record : intermediate.GetAllocator()->records()) {
            text += Format("{} {} ", intermediate.GetAllocator()->GetName(record.id),
                           static_cast<int>(record.type));
        }
        for (IndexType id = 0; id < input_size; ++id) {
            if (std::optional<Poly> p = mapping.Find(id)) text += Format("\n{} -> {}", id, *p);
        }
        return text;
    };
    const std::string first = describe(ConvertModel(m.model, c.degrees, options));
    EXPECT_EQ(m.allocator->size(), input_size) << c.name;
    for (int again = 0; again < 3; ++again) {
        EXPECT_EQ(describe(ConvertModel(m.model, c.degrees, options)), first) << c.name;
        EXPECT_EQ(m.allocator->size(), input_size) << c.name;
    }
}

TEST(ConvertModel, IsingOnlyModelStaysIsingUnderIshikawa) {
    auto a = testing::MakeAllocator(std::vector<VariableType>(4, VariableType::Ising));
    Poly objective = Var(a, 0) * Var(a, 1) * Var(a, 2) + 2.0 * (Var(a, 1) * Var(a, 2) * Var(a, 3)) +
                     -1.0 * (Var(a, 0) * Var(a, 1) * Var(a, 2) * Var(a, 3)) + Var(a, 0) * Var(a, 3);
    // Passes a copy, because the original objective is needed at the end to score the decoded
    // values.
    Model model(Poly(objective), ConstraintList{});
    // The optimum is -3, for instance at -1, 1, 1, -1, where the four terms give -1, -2, -1 and 1.
    const double optimum = BruteForceOptimum(model);
    ConversionOptions options;
    options.quadratization_method = QuadratizationMethod::IshikawaKZFD;
    AcceptableDegrees ising{Table(Z, Q, Z, Z), Table(Z, Z, Z, Z), Table(Z, Z, Z, Z)};
    auto [intermediate, mapping] = ConvertModel(model, ising, options);
    for (const VariableRecord &record : intermediate.GetAllocator()->records()) {
        EXPECT_EQ(record.type, VariableType::Ising);
    }
    EXPECT_LE(intermediate.objective()->Degree(), 2);
    std::vector<double> best;
    EXPECT_NEAR(IntermediateOptimum(intermediate, &best), optimum, 1e-9);
    std::vector<double> decoded = MapBack(mapping, best, 4);
    EXPECT_NEAR(testing::At(objective, decoded), optimum, 1e-9);
}

TEST(ConvertModel, RealVariablesSpanTheirBounds) {
    auto a = std::make_shared<VariableAllocator>();
    Poly x(a, Symbols{a->Allocate(VariableType::Real, -1.5, 2.0)});
    Poly q(a, Symbols{a->Allocate(VariableType::Binary, std::nullopt, std::nullopt)});
    ConversionOptions options;
    options.real_encoding_method = RealEncodingMethod::Random8;
    auto [intermediate, mapping] = ConvertModel(Model(x * q, ConstraintList{}), Qubo(), options);
    // Id 0 is x, the first variable allocated.
    std::optional<Poly> image = mapping.Find(0);
    ASSERT_TRUE(image.has_value());
    // Nine terms are the eight encoding variables of Random8 plus the constant -1.5.
    EXPECT_EQ(image->size(), 9U);
    const std::size_t count = intermediate.GetAllocator()->size();
    // With every variable at 0 only the constant is left, which is the lower bound; with every
    // variable at 1 the coefficients add their full 3.5 and reach 2.0. The vectors cover the whole
    // allocator because the image may refer to any id in it.
    EXPECT_NEAR(testing::At(*image, std::vector<double>(count, 0.0)), -1.5, 1e-12);
    EXPECT_NEAR(testing::At(*image, std::vector<double>(count, 1.0)), 2.0, 1e-12);
}

// Accepts Binary variables in the objective and no type in constraints, so constraints have to be
// expressed as penalties.
AcceptableDegrees Qubo() { return {Table(Q, Z, Z, Z), Table(Z, Z, Z, Z), Table(Z, Z, Z, Z)}; }

// Returns the text of the exception the conversion throws, or an empty string if it succeeds, so
// an unexpected success fails the comparison with the expected message.
std::string MessageOf(const Model &model, const AcceptableDegrees &degrees) {
    try {
        ConvertModel(model, degrees, ConversionOptions{});
    } catch (const std::exception &e) {
        return e.what();
    }
    return "";
}

TEST(ConvertModel, ConstantModel) {
    auto [intermediate, mapping] = ConvertModel(Model(Poly(2.5), ConstraintList{}), Qubo(), ConversionOptions{});
    EXPECT_EQ(*intermediate.objective(), Poly(2.5));
    // Nothing in the model has a variable, so there is no allocator to refer to and both pointers
    // stay null.
    EXPECT_EQ(mapping.input_allocator, nullptr);
    EXPECT_TRUE(mapping.body.empty());
    EXPECT_EQ(mapping.body.allocator, nullptr);
}

TEST(ConvertModel, ReferenceAllocatorFromTheConstraints) {
    auto a = testing::MakeAllocator({VariableType::Binary, VariableType::Binary});
    // The objective and the first constraint are constants without an allocator, so the reference
    // allocator can come only from the second constraint.
    ConstraintList constraints{Shared(EqualTo(Poly(3.0), 3.0, "")), Shared(EqualTo(Var(a, 0) + Var(a, 1), 1.0, ""))};
    auto [intermediate, mapping] = ConvertModel(Model(Poly(1.0), constraints), Qubo(), ConversionOptions{});
    EXPECT_EQ(mapping.input_allocator, a);
    EXPECT_TRUE(mapping.Contains(Var(a, 1)));
    // The constant constraint was dropped; the other became its penalty.
    ASSERT_EQ(intermediate.constraints().size(), 1U);
}

TEST(ConvertModel, OtherAllocatorsAreRefusedAfterPlanning) {
    auto a = testing::MakeAllocator({VariableType::Binary, VariableType::Binary});
    auto b = testing::MakeAllocator({VariableType::Binary});
    // This model mixes two allocators and also has a quadratic objective. Under Qubo the plan
    // succeeds and the allocator mismatch is reported; under the linear table the degree error
    // comes first, which shows that planning precedes the allocator check.
    Model mixed(Var(a, 0) * Var(a, 1), ConstraintList{Shared(EqualTo(Var(b, 0), 1.0, ""))});
    EXPECT_EQ(MessageOf(mixed, Qubo()),
              "arithmetic operation between polynomials with different variable allocator is invalid");
    AcceptableDegrees linear{Table(L, L, Z, Z), Table(Z, Z, Z, Z), Table(Z, Z, Z, Z)};
    EXPECT_EQ(MessageOf(mixed, linear).rfind("Model conversion failed: degree reduction to less than quadratic", 0),
              0U);
}

TEST(ConvertModel, AcceptedModelMapsEveryVariableToItself) {
    auto a = testing::MakeAllocator({VariableType::Binary, VariableType::Binary, VariableType::Binary});
    Poly objective = Var(a, 0) * Var(a, 1) + Var(a, 2);
    auto [intermediate, mapping] = ConvertModel(Model(Poly(objective), ConstraintList{}), Qubo(), ConversionOptions{});
    // Unchanged variables are recorded as a count of leading ids rather than as one encoding entry
    // each, so the encodings stay empty.
    EXPECT_EQ(mapping.body.identity_count, 3U);
    EXPECT_TRUE(mapping.body.encodings.empty());
    const auto &target = intermediate.objective()->allocator();
    // Even a model that needs no change moves to a new allocator, so the expected objective is
    // rebound to that allocator before the comparison.
    EXPECT_NE(target, a);
    EXPECT_EQ(mapping.body.allocator, target);
    EXPECT_EQ(*intermediate.objective(), detail::ReplaceAllocator(objective, target));
}

TEST(ConvertModel, FinalChecks) {
    auto a = std::make_shared<VariableAllocator>();
    Poly n(a, Symbols{a->Allocate(VariableType::Integer, 0.0, 3.0)});
    Poly q(a, Symbols{a->Allocate(VariableType::Binary, std::nullopt, std::nullopt)});
    Model infinite(std::numeric_limits<double>::infinity() * n + q, ConstraintList{});
    EXPECT_EQ(MessageOf(infinite, Qubo()),
              "The objective function contains NaN or Inf, which Vantrel Model class cannot handle.");
    // The encoding variables of the failed conversion never reached the user's allocator.
    EXPECT_EQ(a->size(), 2U);

    // Accepts Binary and Integer in constraints as well, so the constraint with the NaN
    // coefficient keeps its left-hand side and reaches the final check.
    AcceptableDegrees constraints_kept{Table(Q, Z, Q, Z), Table(Q, Z, Q, Z), Table(Q, Z, Q, Z)};
    // The number in the message counts from zero over the constraints that remain: q = 1 is number
    // 0, the constant 2 = 2 is dropped, and the NaN one becomes number 1 although it is third in
    // this list.
    ConstraintList list{Shared(EqualTo(q, 1.0, "")), Shared(EqualTo(Poly(a, 2.0), 2.0, "")),
                        Shared(LessEqual(n + std::nan("") * q, 1.0, "", PenaltyFormulation::Default))};
    EXPECT_EQ(MessageOf(Model(Poly(q), list), constraints_kept),
              "The 1th constraint contains NaN or Inf, which Vantrel Model class cannot handle.");
}

TEST(ConvertModel, IntermediateConstraintsKeepTheirRecord) {
    auto a = testing::MakeAllocator({VariableType::Binary, VariableType::Binary});
    ConstraintList list{Shared(LessEqual(Var(a, 0) + Var(a, 1), 1.0, "cap", PenaltyFormulation::Relaxation))};
    list[0]->SetWeight(2.5);
    // Accepts linear Binary constraints, so the inequality can stay as it is.
    AcceptableDegrees degrees{Table(Q, Z, Z, Z), Table(L, Z, Z, Z), Table(L, Z, Z, Z)};
    auto [intermediate, mapping] = ConvertModel(Model(Var(a, 0), list), degrees, ConversionOptions{});
    ASSERT_EQ(intermediate.constraints().size(), 1U);
    const Constraint &c = *intermediate.constraints()[0];
    EXPECT_EQ(c.label(), "cap");
    EXPECT_DOUBLE_EQ(c.weight(), 2.5);
    // The label, weight, threshold and operator carry over, but the formulation does not:
    // Relaxation goes in and Default comes out.
    EXPECT_EQ(c.penalty_formulation(), PenaltyFormulation::Default);
    EXPECT_DOUBLE_EQ(c.threshold(), list[0]->threshold());
    EXPECT_FALSE(c.lhs_range().has_value());
    EXPECT_EQ(c.conditional().op, ConditionalOperator::LE);
}

// Runs `on_warning` for every warning while it lives, then restores the default sink.
struct WarningHandler {
    explicit WarningHandler(std::function<void()> on_warning) {
        WarningOutput = [on_warning = std::move(on_warning)](WarnCategory, std::string) {
            on_warning();
            return true;
        };
    }
    ~WarningHandler() { WarningOutput = DefaultWarningSink; }
};

// A warning handler may run any code, and one that replaces the model's parts
// while their penalties are generated must not pull them from under the
// conversion.
TEST(ConvertModel, AWarningHandlerReplacingTheModelLeavesTheConversionWhole) {
    auto a = testing::MakeAllocator({VariableType::Binary, VariableType::Binary, VariableType::Binary});
    // Each call makes new constraints whose penalties have not been generated yet. Converting one
    // model twice would find the penalties already made and might raise no warning the second
    // time.
    auto build = [&] {
        // The first constraint never holds, so generating its penalty warns.
        ConstraintList list{Shared(EqualTo(Var(a, 0) + Var(a, 1), 0.5, ""))};
        // Three more constraints follow the one that warns, so penalties are still waiting to be
        // generated when the handler empties the list.
        for (double k : {1.0, 2.0, 3.0}) list.push_back(Shared(EqualTo(Var(a, 0) + k * Var(a, 2), k, "")));
        return Model(Var(a, 0) + Var(a, 1) + Var(a, 2), std::move(list));
    };
    Model expected;
    {
        // The inner scope ends this handler before the next is installed; otherwise its destructor
        // would replace the new one with the default sink.
        WarningHandler quiet([] {});
        expected = ConvertModel(build(), Qubo(), ConversionOptions{}).first;
    }
    Model model = build();
    int warnings = 0;
    WarningHandler replace([&] {
        ++warnings;
        // Drops the model's own references to its constraints and objective in the middle of the
        // conversion, which can finish only if it holds references of its own.
        model.set_constraints(ConstraintList{});
        model.set_objective(std::make_shared<Poly>(Var(a, 0)));
    });
    auto [converted, mapping] = ConvertModel(model, Qubo(), ConversionOptions{});
    // Shows that the handler ran, without which the comparison below would prove nothing.
    EXPECT_GT(warnings, 0);
    EXPECT_TRUE(model.constraints().empty());
    // Compares text because the two results were built by separate conversions.
    EXPECT_EQ(Format("{}", converted), Format("{}", expected));
}

}  // namespace
}  // namespace libzel
