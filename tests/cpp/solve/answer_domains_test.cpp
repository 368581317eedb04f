// The domain rule for the values of a service's answer, over the
// intermediate variables themselves and over the physical nodes of chains.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../poly/poly_support.hpp"
#include "libzel/format.hpp"
#include "libzel/solve/solve_one.hpp"
#include "../shared_constants.hpp"

namespace libzel::testing {
namespace {


// One row of the table. The answer is indexed by variable id when there are no chains, and by
// physical node when chains are given.
struct DomainCase {
    const char *name;
    std::vector<double> answer;
    std::optional<Chains> chains;
    // The refused variable and the text of its value; none when all is well.
    std::optional<IndexType> refused;
    const char *value = "";
};

// Variables 0, 1: Binary; 2: Ising; 3: Integer in [0, 3]; 4: Real.
std::shared_ptr<VariableAllocator> Variables() {
    auto allocator = MakeAllocator({VariableType::Binary, VariableType::Binary, VariableType::Ising});
    allocator->Allocate(VariableType::Integer, 0.0, 3.0);
    allocator->Allocate(VariableType::Real, std::nullopt, std::nullopt);
    return allocator;
}

class AnswerDomains : public ::testing::TestWithParam<DomainCase> {};

// A row without a refused variable must pass silently. Any other row must throw, and the error
// must name that variable, its type and the value.
TEST_P(AnswerDomains, RefusesTheFirstValueOutsideItsDomain) {
    const DomainCase &c = GetParam();
    const auto allocator = Variables();
    // A null pointer means the answer holds the variables' own values.
    const Chains *chains = c.chains ? &*c.chains : nullptr;
    if (!c.refused) {
        EXPECT_NO_THROW(detail::CheckAnswerDomains(c.answer, *allocator, chains));
        return;
    }
    const VariableRecord &record = allocator->record(*c.refused);
    try {
        detail::CheckAnswerDomains(c.answer, *allocator, chains);
        FAIL() << "no failure";
    } catch (const std::runtime_error &error) {
        // The whole text is compared, so a check that stopped at another variable, or printed the
        // value differently, would fail here.
        EXPECT_EQ(std::string(error.what()), Format("the answer gives {} variable {} the value {}, outside its domain",
                                                    record.type, allocator->GetName(*c.refused), c.value));
    }
}

// NaN entries and ids past the end of a short answer are passed over: {1} sets variable 0 alone.
// With chains, only nodes that belong to one are checked. In NodeOutsideEveryChain the 7 sits on
// node 1, which no chain holds, so it passes. In ChainNodeOfAnIsing it sits on node 4 of chain 2,
// so variable 2 is refused. The nodes of a chain may disagree, as 1 and 0 do in ChainNodes, as
// long as each value is in the domain.
INSTANTIATE_TEST_SUITE_P(
    Values, AnswerDomains,
    ::testing::Values(
        DomainCase{"Sound", {0, 1, -1, 2, 0.25}, std::nullopt, std::nullopt},
        DomainCase{"NaNIsNoValue", {kNaN, 1, kNaN, kNaN, kNaN}, std::nullopt, std::nullopt},
        DomainCase{"ShorterAnswer", {1}, std::nullopt, std::nullopt},
        DomainCase{"BinarySeven", {7, 1, 1, 0, 0}, std::nullopt, 0, "7"},
        DomainCase{"BinaryHalf", {1, 0.5, 1, 0, 0}, std::nullopt, 1, "0.5"},
        DomainCase{"BinaryMinusOne", {0, -1, 1, 0, 0}, std::nullopt, 1, "-1"},
        DomainCase{"IsingZero", {0, 1, 0, 0, 0}, std::nullopt, 2, "0"},
        DomainCase{"IntegerAboveItsBound", {0, 1, 1, 4, 0}, std::nullopt, 3, "4"},
        DomainCase{"RealInfinite", {0, 1, 1, 0, -kInf}, std::nullopt, 4, "-inf"},
        DomainCase{"BinaryInfinite", {kInf, 1, 1, 0, 0}, std::nullopt, 0, "inf"},
        // Chains: variable i is set by the nodes of chain i.
        DomainCase{"ChainNodes", {1, 0, 0, -1, 1}, Chains{{0, 1}, {2}, {3, 4}}, std::nullopt},
        DomainCase{"NodeOutsideEveryChain", {1, 7, 0, -1}, Chains{{0}, {2}, {3}}, std::nullopt},
        DomainCase{"ChainNodeOfAnIsing", {1, 1, 0, -1, 7}, Chains{{0, 1}, {2}, {3, 4}}, 2, "7"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace libzel::testing
