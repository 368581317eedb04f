/*
 * Checks the text forms of VariableType in both directions: value to name, and name to value as
 * written, in lower case and in upper case. One table feeds names that must parse, a second feeds
 * strings that must be refused with an exact message, and a plain test covers the format specs.
 */
#include "libzel/poly/variable_type.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>
#include <string>
#include <vector>

namespace libzel::testing {
namespace {

struct NameCase {
    VariableType type;
    const char *name;
};

class VariableTypeNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(VariableTypeNames, NameAndParseAgree) {
    const auto &c = GetParam();
    EXPECT_EQ(EnumMemberName(c.type), c.name);
    EXPECT_EQ(detail::GetEnumMember<VariableType>(c.name), c.type);
    std::string lower = c.name, upper = c.name;
    // The cast to unsigned char matters because std::tolower and std::toupper are undefined for
    // negative values other than EOF, which a plain char can hold.
    for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (char &ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(detail::GetEnumMember<VariableType>(lower), c.type);
    EXPECT_EQ(detail::GetEnumMember<VariableType>(upper), c.type);
}

INSTANTIATE_TEST_SUITE_P(Table, VariableTypeNames,
                         ::testing::Values(NameCase{VariableType::Binary, "Binary"},
                                           NameCase{VariableType::Ising, "Ising"},
                                           NameCase{VariableType::Integer, "Integer"},
                                           NameCase{VariableType::Real, "Real"}));

class UnknownVariableTypeName : public ::testing::TestWithParam<std::string> {};

TEST_P(UnknownVariableTypeName, Throws) {
    const std::string name = GetParam();
    try {
        detail::GetEnumMember<VariableType>(name);
        FAIL() << "no exception for " << name;
    } catch (const std::invalid_argument &e) {
        EXPECT_EQ(std::string(e.what()), "conversion from string " + name + " to enum type VariableType failed");
    }
}

// The accented entry is split into two literals because a hex escape takes in every hex digit
// after it, so the following "a" would join the escape.
INSTANTIATE_TEST_SUITE_P(Table, UnknownVariableTypeName,
                         ::testing::Values("", "bin", "binary ", "Spin", "re al", "R\xc3\xa9"
                                           "al",
                                           "integers", "\xc4\xb0sing"));

TEST(VariableTypeText, PlainAndRepr) {
    EXPECT_EQ(Format("{}", VariableType::Integer), "Integer");
    EXPECT_EQ(Format("{:r}", VariableType::Ising), "VariableType.Ising");
    // The value 4 has no name, and formatting it gives empty text instead of throwing.
    EXPECT_EQ(Format("{}", static_cast<VariableType>(4)), "");
    // fmt::runtime puts off the check of the spec to run time; a literal could be refused while
    // compiling.
    EXPECT_THROW((void)Format(fmt::runtime("{:l}"), VariableType::Real), fmt::format_error);
}

}  // namespace
}  // namespace libzel::testing
