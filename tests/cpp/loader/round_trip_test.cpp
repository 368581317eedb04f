// Random models over all six operators, saved and loaded back in both
// formats: the same polynomials, strict conditions in their written form.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../poly/warning_capture.hpp"
#include "libzel/loader/diagnostics.hpp"
#include "libzel/loader/model_files.hpp"
#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel::loader {
namespace {

using NamedTerms = std::map<std::vector<std::string>, double>;

// Keys terms by variable names, so that polynomials from two allocators with different ids can be
// compared. The constant term has an empty key; without `keep_constant` it is left out, for
// conditions whose constant may have moved to the right-hand side.
NamedTerms ByName(const Poly &p, bool keep_constant = true) {
    NamedTerms out;
    for (const auto &[key, c] : p) {
        if (key.empty() && !keep_constant) continue;
        std::vector<std::string> names;
        for (IndexType id : key) names.push_back(p.allocator()->GetName(id));
        // Ids follow the order of first sight in the file, names stay.
        std::sort(names.begin(), names.end());
        out[names] = c;
    }
    return out;
}

// `lhs` points into a constraint of the saved model, which has to outlive the row. `lower` is
// compared for BW only and is 0 otherwise.
struct Row {
    std::string label;
    const Poly *lhs;
    ConditionalOperator op;
    double lower, right;
};

// The parameter is the seed of the random model. WithParamInterface adds it to a fixture that
// already derives from ::testing::Test.
class RoundTripTest : public libzel::testing::WarningCapture, public ::testing::WithParamInterface<int> {};

TEST_P(RoundTripTest, SaveThenLoadKeepsTheModel) {
    std::mt19937 rng(static_cast<unsigned>(GetParam()));
    // Plain modulo on mt19937, whose sequence the standard fixes, gives the same model for a seed
    // with every standard library; the results of std::uniform_int_distribution may differ between
    // them.
    auto pick = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    auto allocator = std::make_shared<VariableAllocator>();
    std::vector<Poly> xs;
    for (int k = 0, n = 1 + pick(5); k < n; ++k) {
        const VariableType type = std::array{VariableType::Binary, VariableType::Integer, VariableType::Real}[pick(3)];
        std::optional<double> lower, upper;
        if (type != VariableType::Binary) {
            // The largest lower bound is 1 and the smallest upper bound is 4, so no draw can cross
            // them.
            lower = std::array<std::optional<double>, 3>{std::nullopt, -2.5, 1.0}[pick(3)];
            upper = std::array<std::optional<double>, 3>{std::nullopt, 4.0, 10.0}[pick(3)];
        }
        // The name carries the index, which is also the id in this fresh allocator; the variable
        // check at the end finds the original record through it.
        xs.emplace_back(allocator, Symbols{allocator->Allocate(type, lower, upper, "v" + std::to_string(k))});
    }
    auto poly = [&] {
        Poly p(static_cast<double>(pick(7) - 3));
        for (int t = 0, n = 1 + pick(4); t < n; ++t) {
            // These coefficients, their products and their small sums are exact in binary, so the
            // polynomials can be compared without a tolerance.
            Poly term(std::array{-2.0, -1.0, 0.5, 1.0, 3.0}[pick(5)]);
            for (int d = 0, degree = 1 + pick(2); d < degree; ++d)
                term *= xs[static_cast<std::size_t>(pick(static_cast<int>(xs.size())))];
            p += std::move(term);
        }
        return p;
    };
    ConstraintList list;
    // Takes the operators by their numeric values 0 to 5, so each model has one constraint of each
    // kind.
    for (int op = 0; op < 6; ++op) {
        const std::string label = pick(2) ? "c" + std::to_string(op) : "";
        const double r = pick(8) - 2;
        const auto code = static_cast<ConditionalOperator>(op);
        Conditional cond =
            code == ConditionalOperator::BW ? Conditional(poly(), code, r, r + 2.5) : Conditional(poly(), code, r);
        list.AppendMoved(Constraint(std::move(cond), nullptr, label));
    }
    const Model model(poly(), std::move(list));

    for (const bool lp : {true, false}) {
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("vantrel_round_trip" + std::string(lp ? ".lp" : ".qplib"));
        if (lp) {
            WriteLp(model, path, true);
        } else {
            SaveQplib(model, path);
        }
        const auto [loaded, generator] = lp ? LoadLp(path, PenaltyFormulation::Default)
                                            : LoadQplib(path, PenaltyFormulation::Default);
        // Removed before the first check, since a failing ASSERT_EQ leaves the test at once and
        // would keep the file.
        std::filesystem::remove(path);
        EXPECT_EQ(ByName(*loaded.objective()), ByName(*model.objective()));

        // What each format writes for a condition, as the reader gives it back.
        std::vector<Row> expected;
        for (const auto &c : model.constraints()) {
            const Conditional &cond = c->conditional();
            // A constant on the left is expected on the right after loading: x + 2 <= 5 comes back
            // as x <= 3, so k = 2 is subtracted from the bounds.
            const double k = cond.left.GetConstantTerm();
            switch (cond.op) {
                case ConditionalOperator::LT:
                    expected.push_back({c->label(), &cond.left, ConditionalOperator::LE, 0,
                                        StrictUpperValue(cond.left, cond.right, k)});
                    break;
                case ConditionalOperator::GT:
                    expected.push_back({c->label(), &cond.left, ConditionalOperator::GE, 0,
                                        StrictLowerValue(cond.left, cond.right, k)});
                    break;
                case ConditionalOperator::BW:
                    // LP gets two rows for a range, the lower one first, with `_l` and `_r` added
                    // to a label; an unlabelled range stays unlabelled. QPLIB keeps the range as
                    // one row.
                    if (lp) {
                        const std::string l = c->label().empty() ? "" : c->label() + "_l";
                        const std::string u = c->label().empty() ? "" : c->label() + "_r";
                        expected.push_back({l, &cond.left, ConditionalOperator::GE, 0, cond.lower - k});
                        expected.push_back({u, &cond.left, ConditionalOperator::LE, 0, cond.right - k});
                    } else {
                        expected.push_back({c->label(), &cond.left, cond.op, cond.lower - k, cond.right - k});
                    }
                    break;
                default: expected.push_back({c->label(), &cond.left, cond.op, 0, cond.right - k});
            }
        }
        ASSERT_EQ(loaded.constraints().size(), expected.size()) << (lp ? "LP" : "QPLIB");
        for (std::size_t k = 0; k < expected.size(); ++k) {
            const Constraint &got = *loaded.constraints()[k];
            const Conditional &cond = got.conditional();
            EXPECT_EQ(got.label(), expected[k].label);
            EXPECT_EQ(ByName(cond.left, false), ByName(*expected[k].lhs, false));
            EXPECT_EQ(cond.op, expected[k].op);
            // Subtracting the loaded constant makes the check hold whichever side the reader
            // leaves it on. The tolerance allows for rounding when a bound is shifted by the
            // constant.
            EXPECT_NEAR(cond.right - cond.left.GetConstantTerm(), expected[k].right, 1e-9);
            if (cond.op == ConditionalOperator::BW) EXPECT_NEAR(cond.lower, expected[k].lower, 1e-9);
        }
        // Walks the loaded variables, so one that no expression uses and that is absent after
        // loading is not reported here; one lost from an expression already shows in the
        // comparisons by name.
        for (const ModelVariable &v : CollectModelVariables(loaded)) {
            const VariableRecord &got = v.allocator->record(v.id);
            const std::string name = v.allocator->GetName(v.id);
            // Loaded ids may differ from the original ones, so the id is taken from the name: `v3`
            // leads to record 3.
            const VariableRecord &original = allocator->record(static_cast<IndexType>(std::stoi(name.substr(1))));
            EXPECT_EQ(got.type, original.type) << name;
            EXPECT_EQ(got.lower_bound, original.lower_bound) << name;
            EXPECT_EQ(got.upper_bound, original.upper_bound) << name;
        }
    }
}

// The end of the range is exclusive: seeds 0 to 59.
INSTANTIATE_TEST_SUITE_P(Models, RoundTripTest, ::testing::Range(0, 60));

}  // namespace
}  // namespace libzel::loader
