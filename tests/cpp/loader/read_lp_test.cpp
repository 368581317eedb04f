/*
 * Exercises the LP reader in two layers: the lexer alone, through the printed form of its tokens,
 * and the whole reader, through the message or the model it returns. Tokens drains a Lexer into
 * strings, Read keeps the message of a failed load, and Load hands back the model or throws that
 * message. The parameterized suites pair a short LP text with its expected result, so a new case
 * is a new table entry. Tests on models look variables up by id, which works because ids follow
 * the order in which names first appear in the text. One test also measures heap use during a
 * load.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../heap_counter.hpp"
#include "libzel/loader/lp_lexer.hpp"
#include "libzel/loader/lp_sections.hpp"
#include "libzel/loader/read_lp.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel::loader::lp {
namespace {

// The lexer holds its first token as soon as it is built, so each token is formatted before
// Advance. The closing Eof is left out, which makes a text of blanks and comments give an empty
// list. An invalid token is listed like the others and does not end the loop.
std::vector<std::string> Tokens(std::string_view text) {
    Lexer lexer(text);
    std::vector<std::string> out;
    while (!std::holds_alternative<Eof>(lexer.current.kind)) {
        out.push_back(FormatLpToken(lexer.current));
        lexer.Advance();
    }
    return out;
}

// `tokens` holds the FormatLpToken form of each token, without the final Eof.
struct TokenCase {
    std::string text;
    std::vector<std::string> tokens;
};

class TokenizerTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokenizerTest, CutsTheTextAsTheGrammarSays) { EXPECT_EQ(Tokens(GetParam().text), GetParam().tokens); }

// The leading space in many texts matters: section keywords count only at the start of a line, so
// "Subject To" is one keyword there and two identifiers after a space, while "free" and "inf" are
// known after a space too. Operators need blanks around them, as `x<=5` is a single name. A number
// that overflows or underflows to zero gives up its first character as invalid and lexing goes on
// behind it: 1e999 leaves `e999`, 1e-400 leaves `e` and -400, but the subnormal 1e-310 is kept.
// Line ends are tokens only after `bounds`, where a run of bare "\n" makes one.
INSTANTIATE_TEST_SUITE_P(
    Lp, TokenizerTest,
    ::testing::Values(
        TokenCase{" x <= 5", {"Ident(\"x\")", "Punct(\"<=\")", "NumLiteral(5)"}},
        TokenCase{" x<=5", {"Ident(\"x<=5\")"}},
        TokenCase{" [x] y)", {"Punct(\"[\")", "Ident(\"x\")", "Punct(\"]\")", "Ident(\"y)\")"}},
        TokenCase{" 3-2", {"NumLiteral(3)", "NumLiteral(-2)"}},
        TokenCase{" 3 - 2", {"NumLiteral(3)", "Punct(\"-\")", "NumLiteral(2)"}},
        TokenCase{"Subject To", {"Keyword(\"subject to\")"}},
        TokenCase{" Subject To", {"Ident(\"Subject\")", "Ident(\"To\")"}},
        TokenCase{"subject  to", {"Ident(\"subject\")", "Ident(\"to\")"}},
        TokenCase{"st1: x >= 1",
                  {"Keyword(\"subject to\")", "NumLiteral(1)", "Punct(\":\")", "Ident(\"x\")", "Punct(\">=\")",
                   "NumLiteral(1)"}},
        TokenCase{"MIN min", {"Keyword(\"minimize\")", "Ident(\"min\")"}},
        TokenCase{" Free", {"Keyword(\"free\")"}},
        TokenCase{" inf -INF Infinity nan info nanny",
                  {"NumLiteral(inf)", "NumLiteral(-inf)", "NumLiteral(inf)", "NumLiteral(nan)", "Ident(\"info\")",
                   "Ident(\"nanny\")"}},
        TokenCase{" 1e999", {"Invalid(\"invalid character \"1\"\")", "Ident(\"e999\")"}},
        TokenCase{" -1e999", {"Punct(\"-\")", "Invalid(\"invalid character \"1\"\")", "Ident(\"e999\")"}},
        TokenCase{" 0x1F 1.e5 2e", {"NumLiteral(0)", "Ident(\"x1F\")", "NumLiteral(100000)", "NumLiteral(2)",
                                    "Ident(\"e\")"}},
        TokenCase{" 1e20 1e-400 1e-310", {"NumLiteral(1e+20)", "Invalid(\"invalid character \"1\"\")",
                                          "Ident(\"e\")", "NumLiteral(-400)", "NumLiteral(1e-310)"}},
        TokenCase{" x\\y \\ comment\n z", {"Ident(\"x\\y\")", "Ident(\"z\")"}},
        TokenCase{"bounds\n\n\nx\r\n\r\nend",
                  {"Keyword(\"bounds\")", "Punct(\"\\n\")", "Ident(\"x\")", "Punct(\"\\n\")",
                                             "Punct(\"\\n\")", "Keyword(\"end\")"}},
        TokenCase{"\xEF\xBB\xBFminimize", {"Ident(\"\xEF\xBB\xBFminimize\")"}},
        TokenCase{" \n \\ only\n", {}}));

// Tests both sides of the limit: 255 characters pass, 256 do not. The message quotes just the
// first 32 characters, so a huge name cannot flood it.
TEST(TokenizerTest, IdentifierLengthLimit) {
    const std::string ok(255, 'a');
    EXPECT_EQ(Tokens(" " + ok), std::vector<std::string>{"Ident(\"" + ok + "\")"});
    const std::string long_name(256, 'b');
    EXPECT_EQ(Tokens(" " + long_name),
              std::vector<std::string>{"Invalid(\"identifier is too long (256 characters, max 255): \"" +
                                       std::string(32, 'b') + "...\"\")"});
}

TEST(TokenizerTest, TokenFormatRefusesSpecs) {
    Lexer lexer(" x");
    EXPECT_EQ(Format("{}", lexer.current), "Ident(\"x\")");
    // fmt::runtime puts the check of the format string off until the call; a literal would be
    // checked while compiling, and the refusal could not be seen as an exception.
    EXPECT_THROW((void)fmt::format(fmt::runtime("{:>5}"), lexer.current), fmt::format_error);
}

// Returns the message of a failed read, or an empty string when a model came back, so one
// comparison covers both outcomes. Exceptions that the reader lets out are not caught here.
std::string Read(std::string text) {
    ReadResult r = ReadLpModel(text, "m.lp", PenaltyFormulation::Default);
    if (const Error *e = std::get_if<Error>(&r)) return e->message;
    return "";
}

// An empty `message` means that the text must load.
struct MessageCase {
    std::string text;
    std::string message;
};

class ReaderMessageTest : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ReaderMessageTest, GivesTheLocatedMessage) { EXPECT_EQ(Read(GetParam().text), GetParam().message); }

// A reader that owns the text frees it only where no message can follow.
TEST_P(ReaderMessageTest, SameWhenTheReaderTakesTheText) {
    ReadResult r = ReadLpModelTakingText(GetParam().text, "m.lp", PenaltyFormulation::Default);
    const Error *e = std::get_if<Error>(&r);
    // A null `e` means a model was returned, which stands for the empty message just as in Read.
    EXPECT_EQ(e == nullptr ? "" : e->message, GetParam().message);
}

// A message starts with name:line:column, both counted from 1, and ends with the source line and a
// caret under each byte of the token. Columns count bytes: in the line with the two-byte letter,
// `]` is the fifth character after the space's successor only by bytes, at column 7. Errors
// without a token to point at, such as the end of the text or a NaN found in the finished model,
// print `?:?` and no source line. In the nesting case 64 brackets are accepted and the 65th is
// not, reported at the `x` behind it: 1 space + 65 brackets + 1 = column 67.
INSTANTIATE_TEST_SUITE_P(
    Lp, ReaderMessageTest,
    ::testing::Values(
        MessageCase{"\n", "m.lp:?:?:\nthe file holds no section of the LP format"},
        MessageCase{"\\ c\n \n", "m.lp:?:?:\nthe file holds no section of the LP format"},
        MessageCase{"end\n", ""},
        MessageCase{"x\n", "m.lp:1:1:\nunexpected token `Ident(\"x\")`, expecting eof\nx\n^"},
        MessageCase{"maximize\nsubject to\n",
                    "m.lp:2:1:\nunexpected token `Keyword(\"subject to\")`, expecting \"[\", identifier or number\n"
                    "subject to\n^^^^^^^^^^"},
        MessageCase{"minimize\n x\nbinaries\n x\nsemis\n y\nend\n",
                    "m.lp:3:1:\nsemi-conti section must be empty\nbinaries\n^^^^^^^^"},
        MessageCase{"minimize\n x\nsubject to\n x+y>=2\nend\n",
                    "m.lp:4:2:\nunexpected token `Ident(\"x\")`, expecting eof\n x+y>=2\n ^"},
        MessageCase{"minimize\n x\nbounds x <= 1\nend\n",
                    "m.lp:3:8:\nunexpected token `Ident(\"x\")`, expecting punctuator \"\n\"\nbounds x <= 1\n       ^"},
        MessageCase{"minimize\n x\nbounds\n x <= -3\nend\n",
                    "m.lp:4:7:\nthe upper bound (-3) should not be less than the lower bound (0)\nnote: the lower "
                    "bound is set to zero by default\n x <= -3\n      ^^"},
        MessageCase{"minimize\n x\nbounds\n x >= 10\n x <= 5\nend\n",
                    "m.lp:5:7:\nthe upper bound (5) should not be less than the lower bound (10)\n x <= 5\n      ^"},
        MessageCase{"minimize\n x\nbounds\n x >= inf\nend\n",
                    "m.lp:4:7:\nlower bound of the variable \"x\" must not be inf\n x >= inf\n      ^^^"},
        MessageCase{"minimize\n x\nbounds\n x <= -inf\nend\n",
                    "m.lp:4:7:\nupper bound of the variable \"x\" must not be negative inf\n x <= -inf\n      ^^^^"},
        MessageCase{"minimize\n x\nsubject to\n c1: x + y <= 1\n c2: 2 x - y >= nan\nend\n",
                    "m.lp:5:17:\nthe right-hand side of a constraint must not be NaN\n c2: 2 x - y >= nan\n"
                    "                ^^^"},
        MessageCase{"minimize\n x\nsubject to\n c1: x + y <= 1\n c2: x / 0 >= 1\nend\n",
                    "m.lp:5:10:\ndivision by zero\n c2: x / 0 >= 1\n         ^"},
        MessageCase{"minimize\n x\nbounds\n x = nan\nend\n",
                    "m.lp:4:6:\nlower bound of the variable \"x\" must not be NaN\n x = nan\n     ^^^"},
        MessageCase{"minimize\n b\nbounds\n b <= -1\nbinaries\n b\nend\n",
                    "m.lp:4:7:\nthe upper bound (-1) should not be less than the lower bound (0)\n b <= -1\n      ^^"},
        MessageCase{"minimize\n x / 0\n", "m.lp:2:6:\ndivision by zero\n x / 0\n     ^"},
        MessageCase{"minimize\n x / [1 - 1]\n", "m.lp:2:7:\ndivision by zero\n x / [1 - 1]\n      ^"},
        MessageCase{"minimize\n x / 2 y\n", "m.lp:2:6:\nrhs of division must be a number\n x / 2 y\n     ^"},
        MessageCase{"minimize\n x ^ y\n", "m.lp:2:6:\nrhs of exponentiation must be a number\n x ^ y\n     ^"},
        MessageCase{"minimize\n x ^ -2\n", "m.lp:2:6:\nrhs of exponentiation must be positive\n x ^ -2\n     ^^"},
        MessageCase{"minimize\n x ^ 2.5\n", "m.lp:2:6:\nrhs of exponentiation must be an integer\n x ^ 2.5\n     ^^^"},
        MessageCase{"minimize\n x ^ nan\n", "m.lp:2:6:\nrhs of exponentiation must be an integer\n x ^ nan\n     ^^^"},
        MessageCase{"minimize\n x ^ inf\n", "m.lp:2:2:\nrhs of exponent is too large\n x ^ inf\n ^"},
        MessageCase{"minimize\n x ^ 18446744073709551616\n",
                    "m.lp:2:2:\nrhs of exponent is too large\n x ^ 18446744073709551616\n ^"},
        MessageCase{"minimize\n - - x\n",
                    "m.lp:2:4:\nunexpected token `Punct(\"-\")`, expecting \"[\", identifier or number\n - - x\n   ^"},
        MessageCase{"minimize\n [x\n", "m.lp:?:?:\nunexpected token `Eof()`, expecting punctuator \"]\""},
        MessageCase{"minimize\n " + std::string(65, '[') + "x" + std::string(65, ']') + "\n",
                    "m.lp:2:67:\nexpression nesting is too deep, exceeding the maximum depth 64\n " +
                        std::string(65, '[') + "x" + std::string(65, ']') + "\n" + std::string(66, ' ') + "^"},
        MessageCase{"minimize\n 2 x + nan\n",
                    "m.lp:?:?:\nThe LP file holds a value that is NaN or infinity, which Vantrel cannot turn into a "
                    "model. Repair the following in the file:\n  - The objective function has a coefficient that is "
                    "NaN or infinity"},
        MessageCase{"minimize\n x\nsubject to\n c: x <= nan\n",
                    "m.lp:4:10:\nthe right-hand side of a constraint must not be NaN\n c: x <= nan\n         ^^^"},
        MessageCase{"minimize\n x\nsubject to\n x <= inf\n",
                    "m.lp:?:?:\nThe LP file holds a value that is NaN or infinity, which Vantrel cannot turn into a "
                    "model. Repair the following in the file:\n  - 0: the bound is NaN or infinity"},
        MessageCase{"minimize\n \xC3\xA9 + ]\n",
                    "m.lp:2:7:\nunexpected token `Punct(\"]\")`, expecting \"[\", identifier or number\n \xC3\xA9 + "
                    "]\n      ^"},
        MessageCase{"minimize\n x\nend\n y\n", "m.lp:4:2:\nunexpected token `Ident(\"y\")`, expecting eof\n y\n ^"}));

// Turns a returned Error into an exception, so a test whose text is refused fails with the located
// message instead of reading an empty variant. The model is moved out of the local result.
// Exceptions thrown by the reader itself pass through with their own type.
LoadedModel Load(const std::string &text, PenaltyFormulation f = PenaltyFormulation::Default) {
    ReadResult r = ReadLpModel(text, "m.lp", f);
    if (const Error *e = std::get_if<Error>(&r)) throw std::runtime_error(e->message);
    return std::move(std::get<LoadedModel>(r));
}

// The reference leads into the allocator that `m` holds, so `m` has to outlive its use.
const VariableRecord &RecordOf(const LoadedModel &m, IndexType id) { return m.generator.allocator()->record(id); }

// The model is a minimization, so maximizing x + 2 y + 3 is stored as -x - 2 y - 3: the constant
// becomes -3 and counts as one of the three terms. `x` having id 0 shows that the label `obj` was
// not taken for a variable.
TEST(ReaderTest, MaximizeNegatesAndDropsTheLabel) {
    LoadedModel m = Load("maximize\n obj: x + 2 y + 3\nend\n");
    const Poly &objective = *m.model.objective();
    EXPECT_EQ(objective.GetConstantTerm(), -3);
    EXPECT_EQ(objective.size(), 3u);
    EXPECT_EQ(m.generator.allocator()->GetName(0), "x");
    EXPECT_EQ(m.generator.allocator()->GetName(1), "y");
}

// Each statement in `statements` needs its own line end, since the test puts `end` straight after
// them. An empty optional means no bound on that side.
struct BoundCase {
    std::string statements;
    std::optional<double> lower, upper;
};

class BoundTest : public ::testing::TestWithParam<BoundCase> {};

// One-sided statements set their own side only; the default lower bound 0
// holds until a statement changes it.
TEST_P(BoundTest, SetsTheRealVariablesBounds) {
    LoadedModel m = Load("minimize\n x\nbounds\n" + GetParam().statements + "end\n");
    EXPECT_EQ(RecordOf(m, 0).lower_bound, GetParam().lower);
    EXPECT_EQ(RecordOf(m, 0).upper_bound, GetParam().upper);
}

// An infinite bound is stored as no bound: `x <= inf` leaves the upper side empty and the lower at
// 0. The range -5 to -3 is accepted because both sides arrive in one statement; `x <= -3` alone
// would meet the default lower bound 0 and be refused, as the message cases show.
INSTANTIATE_TEST_SUITE_P(Lp, BoundTest,
                         ::testing::Values(BoundCase{"", 0.0, std::nullopt},
                                         BoundCase{" x free\n", std::nullopt, std::nullopt},
                                         BoundCase{" -inf <= x <= inf\n", std::nullopt, std::nullopt},
                                         BoundCase{" x <= inf\n", 0.0, std::nullopt}, BoundCase{" x <= 5\n", 0.0, 5.0},
                                         BoundCase{" x >= -3\n x <= 5\n", -3.0, 5.0},
                                         BoundCase{" x >= -3\n\n\n", -3.0, std::nullopt},
                                         BoundCase{" -5 <= x <= -3\n", -5.0, -3.0}, BoundCase{" x = 2\n", 2.0, 2.0},
                                         BoundCase{" x <= 5\n x >= 1\n", 1.0, 5.0},
                                         // A statement that names both sides sets both.
                                         BoundCase{" x >= 2\n x free\n", std::nullopt, std::nullopt},
                                         BoundCase{" x >= 2\n -inf <= x <= 5\n", std::nullopt, 5.0},
                                         BoundCase{" x <= 5\n x = 2\n", 2.0, 2.0}));

// The order of the statements decides the kind of failure. A lower bound of 10 after an upper
// bound of 5 leaves the reader as std::invalid_argument, while the reverse order gives a located
// Error, which Load would throw as std::runtime_error.
TEST(ReaderTest, LowerAboveAnEarlierUpperIsTheRecordsError) {
    EXPECT_THROW(
        {
            try {
                Load("minimize\n x\nbounds\n x <= 5\n x >= 10\nend\n");
            } catch (const std::invalid_argument &e) {
                // The text is checked here and the exception thrown on, so that EXPECT_THROW can
                // still check its type.
                EXPECT_STREQ(e.what(), "the lower bound must be less than or equal to the upper bound");
                throw;
            }
        },
        std::invalid_argument);
}

// A bound on a binary variable becomes a constraint only if it cuts into 0..1. Here b <= 0.5 gives
// one LE, c between 0 and 1 gives none, d = 1 gives only the GE side because the upper side is no
// cut, and e gives one BW. With the written row `k` that makes four, `k` first. The binaries
// section comes after the bounds, so the type is not yet known when the bounds are read.
TEST(ReaderTest, BinaryBoundsBecomeConstraintsAfterTheStatements) {
    LoadedModel m = Load(
        "minimize\n b + c + d + e\nsubject to\n k: b + c <= 1\nbounds\n b <= 0.5\n c >= 0\n c <= 1\n d = 1\n"
        " 0.2 <= e <= 0.8\nbinaries\n b c d e\nend\n");
    const ConstraintList &list = m.model.constraints();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0]->label(), "k");
    EXPECT_EQ(list[1]->conditional().op, ConditionalOperator::LE);
    EXPECT_EQ(list[1]->conditional().right, 0.5);
    EXPECT_EQ(list[2]->conditional().op, ConditionalOperator::GE);
    EXPECT_EQ(list[2]->conditional().right, 1);
    EXPECT_EQ(list[3]->conditional().op, ConditionalOperator::BW);
    for (std::size_t k = 1; k < 4; ++k) {
        EXPECT_EQ(list[k]->label(), "");
        EXPECT_EQ(list[k]->penalty_formulation(), PenaltyFormulation::Default);
    }
}

// `n` is declared binary and then general, and the later section wins; it keeps the default lower
// bound 0. `q` is declared but used in no expression, so it gets no variable and the allocator
// stays at two. The strict `<` is read as LE. The requested formulation goes to the inequality,
// while the equality keeps Default.
TEST(ReaderTest, DeclaredTypesAndFormulations) {
    LoadedModel m = Load(
        "minimize\n n + z\nsubject to\n c1: n + z < 3\n c2: n = 1\nbinaries\n z n\ngenerals\n n\nbinaries\n q\nend\n",
        PenaltyFormulation::LinearRelaxation);
    EXPECT_EQ(RecordOf(m, 0).type, VariableType::Integer);
    EXPECT_EQ(RecordOf(m, 0).lower_bound, 0.0);
    EXPECT_EQ(RecordOf(m, 1).type, VariableType::Binary);
    EXPECT_EQ(m.generator.allocator()->size(), 2u);
    EXPECT_EQ(m.model.constraints()[0]->conditional().op, ConditionalOperator::LE);
    EXPECT_EQ(m.model.constraints()[0]->penalty_formulation(), PenaltyFormulation::LinearRelaxation);
    EXPECT_EQ(m.model.constraints()[1]->penalty_formulation(), PenaltyFormulation::Default);
}

// A row's statement is freed as its constraint is made: at no moment are the
// statements of the file held beside the model built from them.
TEST(ReaderTest, HoldsTheRowsOnceWhileBuildingTheModel) {
    constexpr int kRows = 2000;
    std::string text = "minimize\n x0\nsubject to\n";
    for (int r = 0; r < kRows; ++r) {
        text += " c" + std::to_string(r) + ":";
        // Row r uses the ten variables from x(r) on, wrapping at kRows: row 1999 takes x1999 and
        // then x0 to x8. So each row has ten distinct variables and the file has as many variables
        // as rows.
        for (int k = 0; k < 10; ++k) text += " + " + std::to_string(k + 1) + " x" + std::to_string((r + k) % kRows);
        text += " <= 20\n";
    }
    text += "binaries\n";
    for (int k = 0; k < kRows; ++k) text += " x" + std::to_string(k);
    text += "\nend\n";
    libzel::testing::HeapCount count;
    LoadedModel m = Load(text);
    ASSERT_EQ(m.model.constraints().size(), static_cast<std::size_t>(kRows));
    // Nor does a row of ten terms keep a bucket array of its own.
    EXPECT_FALSE(m.model.constraints()[0]->conditional().left.terms().has_bucket_array());
    // Read while `m` is still alive, so subtracting it from the peak leaves just what was held for
    // a time during the load.
    const std::int64_t kept = count.live_bytes();
    // Beyond the model, at most half the statements and the first block of
    // the name table's copies are held at once.
    const std::int64_t statements = kRows * static_cast<std::int64_t>(sizeof(ConstraintStatement));
    // The limit is half the bytes of the statement objects themselves, without the heap memory
    // they own, plus 64 KiB.
    EXPECT_LT(count.peak_bytes() - kept, statements / 2 + 64 * 1024)
        << "kept " << kept << ", peak " << count.peak_bytes();
}

struct ValueCase {
    std::string expression;
    std::string expected;
};

// The cases fix precedence and grouping. Powers bind tighter than a leading minus, so - 2 ^ 2 is
// -4, and group from the right: x ^ 2 ^ 3 is x to the 8th, not the 6th. Division groups from the
// left: x / 2 / 4 is 0.125 x, where the other way would give 2 x. An exponent within rounding
// distance of an integer is taken as that integer.
class ExpressionTest : public ::testing::TestWithParam<ValueCase> {};

// Both sides are read in one file so they share variables; the difference
// must vanish.
TEST_P(ExpressionTest, EvaluatesLikeTheHandWrittenForm) {
    // The brackets make the minus apply to the whole expected form: for `3 [x + y]` the row is 3
    // [x + y] - [3 x + 3 y] = 0.
    LoadedModel m = Load("minimize\n x + y\nsubject to\n a: " + GetParam().expression + " - [" +
                         GetParam().expected + "] = 0\nend\n");
    // Size 0 means that no term is left, not even a constant, so the coefficients have to cancel
    // exactly.
    EXPECT_EQ(m.model.constraints()[0]->conditional().left.size(), 0u) << GetParam().expression;
}

INSTANTIATE_TEST_SUITE_P(Lp, ExpressionTest,
                         ::testing::Values(ValueCase{"- 3 x", "-3 x"}, ValueCase{"3 4", "12"},
                                         ValueCase{"3 [x + y]", "3 x + 3 y"}, ValueCase{"2 x ^ 2", "2 x * x"},
                                         ValueCase{"- x ^ 2", "-1 x * x"}, ValueCase{"- 2 ^ 2", "-4"},
                                         ValueCase{"x ^ 2 ^ 3", "x * x * x * x * x * x * x * x"},
                                         ValueCase{"x ^ 0", "1"}, ValueCase{"x ^ 2.00000000001", "x * x"},
                                         ValueCase{"x / 2 / 4", "0.125 x"}, ValueCase{"[2 x * y] / 2", "x * y"},
                                         ValueCase{"x + x", "2 x"}));

// Bounds equal to the binary domain, or absent, give no constraint. Crossed bounds such as 0.8 and
// 0.2 give two separate constraints, unlike the single BW of an ordered range. A NaN bound is
// refused, and so is b + b, which is 2 b and no longer a bare variable.
TEST(BoundConstraintTest, MakeBoundConstraintsCutsOnlyInsideTheDomain) {
    LoadedModel m = Load("minimize\n b\nbinaries\n b\nend\n");
    const Poly &b = *m.model.objective();
    EXPECT_TRUE(MakeBoundConstraints(b, 0.0, 1.0).empty());
    EXPECT_TRUE(MakeBoundConstraints(b, std::nullopt, std::nullopt).empty());
    EXPECT_EQ(MakeBoundConstraints(b, 0.8, 0.2).size(), 2u);
    EXPECT_THROW(MakeBoundConstraints(b, std::nan(""), std::nullopt), std::invalid_argument);
    EXPECT_THROW(MakeBoundConstraints(b + b, 0.5, std::nullopt), std::runtime_error);
}

}  // namespace
}  // namespace libzel::loader::lp
