/*
 * Checks the enumerations of the conversion options and the record of acceptable degrees: names to
 * values, values to printed text, and the errors for bad input. One hand-written table, Members(),
 * drives the parameterised tests. ParseByType picks the parser from the type name and Describe
 * turns the result into plain values, so a single test body serves four unrelated enum types. The
 * later tests call the throwing lookups directly and compare the exact message. The last group
 * fills an AcceptableDegrees by variable type and pins both printed forms.
 */
#include "libzel/model/conversion_options.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace libzel::testing {
namespace {

// The widths are part of the layout others rely on. RealEncodingMethod could not shrink to eight
// bits: its values run from 260 to 288, past the 255 that std::uint8_t can hold.
static_assert(std::is_same_v<std::underlying_type_t<IntegerEncodingMethod>, std::uint8_t>);
static_assert(std::is_same_v<std::underlying_type_t<RealEncodingMethod>, std::uint32_t>);
static_assert(std::is_same_v<std::underlying_type_t<QuadratizationMethod>, std::int32_t>);
static_assert(std::is_same_v<std::underlying_type_t<Degree>, std::int32_t>);
// Three parts with four variable types each give 12 entries of 4 bytes, 48 in all, so there is no
// room for padding or an extra field.
static_assert(sizeof(AcceptableDegrees) == 12 * sizeof(std::int32_t));
static_assert(std::is_trivially_copyable_v<AcceptableDegrees>);

std::string Lower(std::string s) {
    // The cast to unsigned char is required: std::tolower is undefined for a negative value other
    // than EOF, which a plain char above 127 may be.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Upper(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The name goes in without quotes, so an empty name leaves two spaces in a row between "string"
// and "to".
std::string FailureFor(const std::string &name, const std::string &type) {
    return "conversion from string " + name + " to enum type " + type + " failed";
}

// One member of one enumeration, written out from the documented tables.
struct MemberCase {
    std::string type;
    std::string name;
    std::int64_t value;
};

// The order matters as well as the content: EachTableListsItsMembersInValueOrder walks the four
// tables in this same sequence and compares the names one by one. A new member belongs at its
// place by value within its enumeration.
std::vector<MemberCase> Members() {
    return {
        {"IntegerEncodingMethod", "Unary", 0}, {"IntegerEncodingMethod", "Linear", 1},
        {"IntegerEncodingMethod", "Binary", 2}, {"IntegerEncodingMethod", "Default", 3},
        {"RealEncodingMethod", "Random4", 260}, {"RealEncodingMethod", "Random8", 264},
        {"RealEncodingMethod", "Random16", 272}, {"RealEncodingMethod", "Random32", 288},
        {"QuadratizationMethod", "IshikawaKZFD", 0}, {"QuadratizationMethod", "Substitute", 1},
        {"Degree", "Zero", 0}, {"Degree", "Linear", 1}, {"Degree", "Quadratic", 2},
        {"Degree", "Cubic", 3}, {"Degree", "Quartic", 4}, {"Degree", "HighOrder", 5},
    };
}

// The member's two printed forms and its value, through the parser of its
// enumeration; a name that parses to nothing gives no value.
struct Parsed {
    // Empty when the name did not parse; both strings are then empty too.
    std::optional<std::int64_t> value;
    std::string plain, repr;
};

template <typename E>
Parsed Describe(std::optional<E> member) {
    if (!member) return {};
    // std::int64_t holds every value of the three underlying types (uint8, uint32, int32), so one
    // expected column can serve all enumerations.
    return {static_cast<std::int64_t>(*member), fmt::format("{}", *member), fmt::format("{:r}", *member)};
}

Parsed ParseByType(const std::string &type, const std::string &name) {
    if (type == "IntegerEncodingMethod") return Describe(detail::ParseIntegerEncodingMethodName(name));
    if (type == "RealEncodingMethod") return Describe(detail::ParseRealEncodingMethodName(name));
    if (type == "Degree") return Describe(detail::ParseDegreeName(name));
    // The quadratization parser reports an unknown name by throwing, while the other three return
    // an empty optional. Catching only std::invalid_argument gives the callers one form of failure
    // and lets any other exception fail the test. A type name not matched above also ends up here.
    try {
        return Describe(std::optional(detail::ParseQuadratizationMethodName(name)));
    } catch (const std::invalid_argument &) {
        return {};
    }
}

class EnumMembers : public ::testing::TestWithParam<MemberCase> {};

TEST_P(EnumMembers, NameParsesToValueInAnyCaseAndPrints) {
    const MemberCase &c = GetParam();
    for (const std::string &spelling : {c.name, Lower(c.name), Upper(c.name)}) {
        Parsed parsed = ParseByType(c.type, spelling);
        // Must be an ASSERT, because the next line dereferences the optional.
        ASSERT_TRUE(parsed.value) << spelling;
        EXPECT_EQ(*parsed.value, c.value);
        // Printing gives the spelling of the table whatever the input was: "RANDOM4" parses to 260
        // and prints as "Random4".
        EXPECT_EQ(parsed.plain, c.name);
        EXPECT_EQ(parsed.repr, c.type + "." + c.name);
    }
}

TEST_P(EnumMembers, NearMissesDoNotParse) {
    const MemberCase &c = GetParam();
    // For "Linear" these are "Linear ", " Linear", "inear", "Linears" and the empty string.
    // Together they rule out trimming, prefix matching and suffix matching in the parser.
    for (const std::string &spelling : {c.name + " ", " " + c.name, c.name.substr(1), c.name + "s", std::string()}) {
        EXPECT_FALSE(ParseByType(c.type, spelling).value) << '"' << spelling << '"';
    }
}

// The type has to be in the test name: "Linear" is a member of two enumerations, and googletest
// requires unique names made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, EnumMembers, ::testing::ValuesIn(Members()),
                         [](const auto &info) { return info.param.type + "_" + info.param.name; });

// Comparing the whole sequence catches a missing, additional or moved row, which the tests by name
// would not notice for a member absent from Members().
TEST(EnumMembers, EachTableListsItsMembersInValueOrder) {
    std::vector<std::string> seen;
    for (const auto &[member, name] : EnumTable<IntegerEncodingMethod>::members) seen.emplace_back(name);
    for (const auto &[member, name] : EnumTable<RealEncodingMethod>::members) seen.emplace_back(name);
    for (const auto &[member, name] : EnumTable<QuadratizationMethod>::members) seen.emplace_back(name);
    for (const auto &[member, name] : EnumTable<Degree>::members) seen.emplace_back(name);
    std::vector<std::string> expected;
    for (const MemberCase &c : Members()) expected.push_back(c.name);
    EXPECT_EQ(seen, expected);
}

TEST(EnumPrinting, ValuesWithoutNamePrintEmpty) {
    // Real encodings are 256 plus a bit count: 16 or 258 name nothing.
    EXPECT_EQ(fmt::format("{}", static_cast<RealEncodingMethod>(16)), "");
    // The repr form still writes the type and the dot, and only the part after the dot is missing.
    EXPECT_EQ(fmt::format("{:r}", static_cast<RealEncodingMethod>(258)), "RealEncodingMethod.");
    // 6 is one past HighOrder, the last degree; likewise 4 below is one past Default.
    EXPECT_EQ(fmt::format("{}", static_cast<Degree>(6)), "");
    EXPECT_EQ(fmt::format("{:r}", static_cast<IntegerEncodingMethod>(4)), "IntegerEncodingMethod.");
    EXPECT_EQ(fmt::format("{}", static_cast<QuadratizationMethod>(-1)), "");
}

TEST(EnumPrinting, OtherSpecsAreRefused) {
    // Only an empty spec and a lone "r" are valid for these enums. Even alignment such as ">8" and
    // a trailing space after "r" are refused. The strings pass through fmt::runtime because fmt
    // would otherwise check them at compile time and the test could not build.
    for (const char *spec : {"{:l}", "{:x}", "{:rr}", "{:>8}", "{:r }"}) {
        try {
            (void)fmt::format(fmt::runtime(spec), Degree::Cubic);
            ADD_FAILURE() << spec;
        } catch (const fmt::format_error &e) {
            EXPECT_STREQ(e.what(), "invalid format") << spec;
        }
        EXPECT_THROW((void)fmt::format(fmt::runtime(spec), RealEncodingMethod::Random8), fmt::format_error);
    }
}

struct UnknownNameCase {
    std::string type;
    std::string name;
};

class UnknownNames : public ::testing::TestWithParam<UnknownNameCase> {};

TEST_P(UnknownNames, FailWithTheNameAsGiven) {
    const auto &[type, name] = GetParam();
    try {
        // Unlike the Parse functions, these lookups all throw on an unknown name. Any type other
        // than the first three is taken as Degree.
        if (type == "IntegerEncodingMethod") detail::GetIntegerEncodingMethod(name);
        else if (type == "RealEncodingMethod") detail::GetRealEncodingMethod(name);
        else if (type == "QuadratizationMethod") detail::GetQuadratizationMethod(name);
        else detail::GetDegree(name);
        // FAIL returns from the test body, so the catch below sees only what the lookup threw.
        FAIL() << "no failure for " << name;
    } catch (const std::invalid_argument &e) {
        // The message must carry the name byte for byte as it was passed, not a lower-cased or
        // trimmed copy used for matching.
        EXPECT_EQ(e.what(), FailureFor(name, type));
    }
}

// The cases cover a trailing space, a space inside the name, the empty name, plausible but unknown
// words, and a valid name behind two non-ASCII bytes, which must neither match nor be altered in
// the message.
INSTANTIATE_TEST_SUITE_P(
    Table, UnknownNames,
    ::testing::Values(UnknownNameCase{"IntegerEncodingMethod", "Binary "}, UnknownNameCase{"IntegerEncodingMethod", ""},
                      UnknownNameCase{"IntegerEncodingMethod", "Onehot"}, UnknownNameCase{"RealEncodingMethod", "Random64"},
                      UnknownNameCase{"RealEncodingMethod", "random 16"}, UnknownNameCase{"RealEncodingMethod", ""},
                      // The deprecated Python aliases are members only, never names.
                      UnknownNameCase{"QuadratizationMethod", "SUBSTITUTION"},
                      UnknownNameCase{"QuadratizationMethod", "ISHIKAWA_KZFD"},
                      UnknownNameCase{"QuadratizationMethod", ""}, UnknownNameCase{"Degree", "high order"},
                      UnknownNameCase{"Degree", "Quadric"}, UnknownNameCase{"Degree", "\xc4\xb0Linear"}));

TEST(ConversionOptionLookups, NamesInAnyCase) {
    EXPECT_EQ(detail::GetIntegerEncodingMethod("binary"), IntegerEncodingMethod::Binary);
    EXPECT_EQ(detail::GetIntegerEncodingMethod("DEFAULT"), IntegerEncodingMethod::Default);
    EXPECT_EQ(detail::GetRealEncodingMethod("random16"), RealEncodingMethod::Random16);
    EXPECT_EQ(detail::GetQuadratizationMethod(std::string("ishikawakzfd")), QuadratizationMethod::IshikawaKZFD);
    EXPECT_EQ(detail::GetDegree(std::string("hIgHoRdEr")), Degree::HighOrder);
}

TEST(ConversionOptionLookups, AMemberPassesThrough) {
    EXPECT_EQ(detail::GetQuadratizationMethod(QuadratizationMethod::Substitute), QuadratizationMethod::Substitute);
    // 7 names no member, yet it comes back unchanged: only strings are checked, a value of the
    // enum type is not.
    EXPECT_EQ(detail::GetQuadratizationMethod(static_cast<QuadratizationMethod>(7)),
              static_cast<QuadratizationMethod>(7));
}

TEST(DegreeOfInteger, ZeroToFive) {
    // The second argument is the text for the error message, so it has no effect while the value
    // is in range.
    for (std::int64_t v = 0; v <= 5; ++v) EXPECT_EQ(detail::GetDegree(v, "unused"), static_cast<Degree>(v));
}

TEST(DegreeOfInteger, OthersFailWithTheShownText) {
    // 6 and -1 are the nearest values outside 0 to 5. The other two are the limits of
    // std::int32_t: fitting the underlying type of Degree is not enough to be accepted.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {6, "6"}, {-1, "-1"}, {2147483647, "2147483647"}, {-2147483648LL, "-2147483648"}};
    for (const auto &[value, shown] : cases) {
        try {
            detail::GetDegree(value, shown);
            ADD_FAILURE() << value;
        } catch (const std::invalid_argument &e) {
            EXPECT_EQ(std::string(e.what()), "conversion from " + shown + " to enum type Degree failed");
        }
    }
    // The thrower can also be called on its own, for input that has no integer value to pass to
    // GetDegree.
    EXPECT_THROW(detail::ThrowNotADegree("None"), std::invalid_argument);
}

TEST(AcceptableDegreesRecord, ValueInitialisedAcceptsNothing) {
    AcceptableDegrees degrees{};
    // Looping over addresses avoids copying the parts, and works because all three have the same
    // array type.
    for (const auto *part : {&degrees.objective, &degrees.equality_constraints, &degrees.inequality_constraints}) {
        for (Degree d : *part) EXPECT_EQ(d, Degree::Zero);
    }
}

TEST(AcceptableDegreesRecord, LookupIsIndexingByVariableType) {
    AcceptableDegrees degrees{};
    degrees.objective[VariableTypeIndex(VariableType::Ising)] = Degree::Quadratic;
    degrees.inequality_constraints[VariableTypeIndex(VariableType::Real)] = Degree::Linear;
    // Plain numbers are used on purpose here: they pin Ising to index 1 and Real to index 3, which
    // a second call to VariableTypeIndex could not show.
    EXPECT_EQ(degrees.objective[1], Degree::Quadratic);
    EXPECT_EQ(degrees.objective[0], Degree::Zero);
    EXPECT_EQ(degrees.inequality_constraints[3], Degree::Linear);
}

TEST(AcceptableDegreesRecord, PrintedForms) {
    AcceptableDegrees degrees{};
    degrees.objective = {Degree::Quadratic, Degree::Zero, Degree::Zero, Degree::Zero};
    // Four different degrees in one row make a swapped pair of variable types visible in the text
    // below.
    degrees.equality_constraints = {Degree::Linear, Degree::Cubic, Degree::Quartic, Degree::HighOrder};
    EXPECT_EQ(fmt::format("{}", degrees),
              "{\"objective\": {Binary: Quadratic, Ising: Zero, Integer: Zero, Real: Zero}, "
              "\"equality_constraints\": {Binary: Linear, Ising: Cubic, Integer: Quartic, Real: HighOrder}, "
              "\"inequality_constraints\": {Binary: Zero, Ising: Zero, Integer: Zero, Real: Zero}}");
    // The repr form keeps the same structure but qualifies every key and value with its type name
    // and wraps the whole in AcceptableDegrees(...).
    EXPECT_EQ(fmt::format("{:r}", degrees),
              "AcceptableDegrees({\"objective\": {VariableType.Binary: Degree.Quadratic, VariableType.Ising: "
              "Degree.Zero, VariableType.Integer: Degree.Zero, VariableType.Real: Degree.Zero}, "
              "\"equality_constraints\": {VariableType.Binary: Degree.Linear, VariableType.Ising: Degree.Cubic, "
              "VariableType.Integer: Degree.Quartic, VariableType.Real: Degree.HighOrder}, "
              "\"inequality_constraints\": {VariableType.Binary: Degree.Zero, VariableType.Ising: Degree.Zero, "
              "VariableType.Integer: Degree.Zero, VariableType.Real: Degree.Zero}})");
    EXPECT_THROW((void)fmt::format(fmt::runtime("{:l}"), degrees), fmt::format_error);
}

}  // namespace
}  // namespace libzel::testing
