/*
 * Checks the messages given before a model is saved in LP format: how a MessageList limits and
 * joins its lines, which variable names CheckLpName reports as errors or as warnings, and how
 * RunLpChecks turns an error into an exception. The name tests read their results back through
 * MessageList::Compose, so they rely on the layout that the first test fixes: a header, then one
 * line for each message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libzel/loader/diagnostics.hpp"
#include "libzel/loader/model_files.hpp"
#include "libzel/model/model.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel::loader {
namespace {

TEST(MessageListTest, KeepsFiftyLinesAndCountsTheRest) {
    MessageList list;
    // An empty list composes to no text at all, not to a bare header.
    EXPECT_EQ(list.Compose("H", "... and {} more errors omitted."), std::nullopt);
    for (int k = 0; k < 50; ++k) list.Add("  - {}", k);
    std::string fifty = *list.Compose("H", "... and {} more errors omitted.");
    // The header and fifty lines are joined by fifty newlines, with none at the end and no closing
    // line about omitted messages.
    EXPECT_EQ(std::count(fifty.begin(), fifty.end(), '\n'), 50);
    EXPECT_TRUE(fifty.ends_with("  - 49"));
    list.Add("  - {}", 50);
    EXPECT_TRUE(
        list.Compose("H", "... and {} more errors omitted.")->ends_with("  - 49\n... and 1 more errors omitted."));
    // The count includes the line that was left out of the text.
    EXPECT_EQ(list.count(), 51u);
}

// The expected lines hold the full text with its "  - " prefix; a name without any finding has two
// empty lists.
struct NameCase {
    std::string name;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
};

class LpNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(LpNameTest, FindsWhatWouldNotReadBack) {
    MessageList errors, warnings;
    CheckLpName(GetParam().name, "Variable name", errors, warnings);
    // Splits the composed text back into its messages. The search starts at the first newline,
    // which drops the header: "H\n  - a\n  - b" gives "  - a" and "  - b".
    auto lines = [](const MessageList &l) {
        std::optional<std::string> text = l.Compose("H", "{}");
        std::vector<std::string> out;
        if (!text) return out;
        std::size_t start = text->find('\n');
        while (start != std::string::npos) {
            const std::size_t end = text->find('\n', start + 1);
            // The last message has no newline after it, so it takes the rest of the text and ends
            // the loop.
            out.push_back(text->substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
            start = end;
        }
        return out;
    };
    EXPECT_EQ(lines(errors), GetParam().errors);
    EXPECT_EQ(lines(warnings), GetParam().warnings);
}

// Matching ignores case, as "END" and "S.T.x" show, and a longer word such as "ends" is not
// refused for starting with a reserved one. One name can give several errors, as "1 a" does.
// Positions count from zero, so the brackets of "x[1]" are at 1 and 3. The empty name passes here
// because RunLpChecks reports it, as the next test shows.
INSTANTIATE_TEST_SUITE_P(
    Names, LpNameTest,
    ::testing::Values(
        NameCase{"", {}, {}}, NameCase{"ends", {}, {}}, NameCase{"those", {}, {}}, NameCase{"subjects", {}, {}},
        NameCase{"END", {"  - Variable name is a reserved word in LP format: \"END\""}, {}},
        NameCase{"nan(a_1)", {"  - Variable name is a reserved word in LP format: \"nan(a_1)\""}, {}},
        NameCase{"nan(1)x", {}, {}},
        NameCase{"S.T.x",
                 {"  - Variable name starts with a reserved word in LP format: \"S.T.x\" (matched: \"s.t.\")"},
                 {}},
        NameCase{"thatx",
                 {},
                 {"  - Variable name starts with a reserved word in LP format that may cause parsing errors: "
                               "\"thatx\" (matched: \"that\")"}},
        NameCase{"Such",
                 {},
                 {"  - Variable name is a reserved word in LP format that may cause parsing errors: \"Such\""}},
        NameCase{"=x", {"  - Variable name starts with a forbidden character in LP format: \"=x\""}, {}},
        NameCase{"1 a",
                 {"  - Variable name starts with a number: \"1 a\"",
                  "  - Variable name contains whitespace/control character(s) at position [1]: \"1 a\""},
                 {}},
        NameCase{"x[1]",
                 {"  - Variable name contains forbidden character(s) in LP format at position [1, 3]: \"x[1]\""},
                 {}}));

TEST(LpChecksTest, EmptyVariableNamesCannotBeWritten) {
    auto allocator = std::make_shared<VariableAllocator>();
    const IndexType id = allocator->Allocate(VariableType::Binary, std::nullopt, std::nullopt, "x");
    // The variable is created with a name and loses it afterwards, so the check has to look at the
    // current name.
    allocator->SetName(id, "");
    const Model model(Poly(allocator, Symbols{id}), ConstraintList{});
    try {
        SaveWarnings warnings;
        RunLpChecks(model, true, warnings);
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "LP format validation failed. Please rename the following:\n  - Variable name is empty");
    }
}

}  // namespace
}  // namespace libzel::loader
