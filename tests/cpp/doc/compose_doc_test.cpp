/*
 * Checks the text composed for documentation from signature strings and optional records of
 * descriptive texts. A table of cases supplies the overloads, the name and the property flag, and
 * one parameterized test compares the whole result, down to blank lines and the final newline. A
 * single overload gives plain sections such as Args and Returns, while several give one numbered
 * block for each overload that has something to show. Parameter names, types and defaults come
 * from the signature, and the record adds the prose.
 */
#include "libzel/doc/compose_doc.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace libzel {
namespace {

struct OverloadText {
    // Parsed for parameters, defaults and return type. Commas inside brackets or quotes do not
    // split, so label: str = 'a,b' stays one parameter. self and the bare markers * and / are not
    // listed, and a return type of None gives no Returns section.
    std::string signature;
    // Parameter texts match the signature by position, and self takes a slot while the marker *
    // does not. For f(self, a, *, b) the texts are self, First. and Second., so b gets the third
    // one.
    DocRecord record;
    // Tells an overload with no record from one whose record is empty. A bare __init__(self)
    // without a record disappears beside a documented constructor, while overloaded() with an
    // empty record keeps its signature line and loses only its block.
    bool has_record = true;
};

// One row of the table, filled by position. The name comes last with a default so that rows whose
// output does not depend on it can leave it out.
struct ComposeCase {
    const char *label;
    std::vector<OverloadText> overloads;
    // A property prints no signature lines. With one accessor the text starts at the summary; with
    // two accessors that have no records it starts with the heading "shape property".
    bool property;
    std::string expected;
    // Stands in where there is no summary: two overloads without records are headed by their name,
    // and an empty overload list gives a blank line and then the name.
    const char *name = "f";
};

// GoogleTest finds this function through the namespace of its argument and prints the label for a
// failing case instead of the raw bytes of the struct.
void PrintTo(const ComposeCase &c, std::ostream *out) { *out << c.label; }

class ComposeDocTest : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(ComposeDocTest, MatchesTheExpectedText) {
    const auto &c = GetParam();
    std::vector<DocOverload> overloads;
    // The records are passed by address, so o has to be a reference into the test parameter; a
    // copy made for each iteration would leave the pointers dangling when the overloads are
    // composed.
    for (const auto &o : c.overloads) overloads.push_back({o.signature, o.has_record ? &o.record : nullptr});
    EXPECT_EQ(ComposeDoc(overloads, c.name, c.property), c.expected);
}

// The signature of this case has no self, so the first parameter text belongs to seed. The line
// break in the description is kept as a line break in the output.
const DocRecord kSetSeed{
    .summary = "Set the seed for random number generation.",
    .description = "This function sets the seed for random number generation in Vantrel. This affects randomized "
                   "encoding methods.\nNote that this function does not affect the randomness of external solvers "
                   "used through Vantrel clients.",
    .params = {"Seed value to set."},
};

// Without a summary the text of this single overload goes straight from the signature to Args.
// Continuation lines follow the indent of their section, eight spaces under a parameter and four
// in the note, and the closing text comes last without any indent.
const DocRecord kTricky{.params = {"Items\nover two lines.", "A label."},
                        .note = "Line one.\nLine two.",
                        .example = ">>> tricky([1], 'a,b')",
                        .closing = "See also the guide."};

// Some rows fix rules that are easy to break. Block numbers follow the position in the overload
// list, so an empty second overload leaves blocks 1 and 3. Summaries of several overloads are
// joined on one line. Stars are escaped only inside the blocks, where parameters are bullet items:
// *args gets a backslash there but not in the signature line. A raises entry with an empty
// exception name is dropped. A return type without a text still prints with its colon, and a
// signature without parentheses is trimmed and used as it is.
INSTANTIATE_TEST_SUITE_P(
    Texts, ComposeDocTest,
    ::testing::Values(
        ComposeCase{"set_seed",
                    {{"set_seed(seed: int) -> None", kSetSeed}},
                    false,
                    "set_seed(seed: int) -> None\n"
                    "\n"
                    "Set the seed for random number generation.\n"
                    "\n"
                    "This function sets the seed for random number generation in Vantrel. This affects randomized "
                    "encoding methods.\n"
                    "Note that this function does not affect the randomness of external solvers used through "
                    "Vantrel clients.\n"
                    "\n"
                    "Args:\n"
                    "    seed (int): Seed value to set.\n"},
        ComposeCase{"method without parameter texts lists every parameter",
                    {{"scale(self, factor: int, twice: bool = False) -> None", {.summary = "Scale the value."}}},
                    false,
                    "scale(self, factor: int, twice: bool = False) -> None\n"
                    "\n"
                    "Scale the value.\n"
                    "\n"
                    "Args:\n"
                    "    factor (int)\n"
                    "    twice (bool): Defaults to ``False``.\n"},
        ComposeCase{"bare constructor beside another is left out",
                    {{"__init__(self) -> None", {}, false},
                     {"__init__(self, value: int) -> None", {.summary = "Make a probe.", .params = {"", "Initial value."}}}},
                    false,
                    "__init__(self, value: int) -> None\n\nMake a probe.\n\nArgs:\n    value (int): Initial value.\n",
                    "__init__"},
        ComposeCase{"overload headings skip empty overloads",
                    {{"overloaded(x: float) -> float",
                      {.summary = "First form.", .params = {"A number."}, .returns = "twice x"}},
                     {"overloaded() -> None", {}},
                     {"overloaded(s: str) -> str",
                      {.summary = "Third form.", .raises = {{"ValueError", "when s is empty"}, {"", "ignored"}}}}},
                    false,
                    "overloaded(x: float) -> float\n"
                    "overloaded() -> None\n"
                    "overloaded(s: str) -> str\n"
                    "\n"
                    "First form. Third form.\n"
                    ".. admonition:: Overload 1.\n"
                    "\n"
                    "    Args:\n"
                    "        * x (float): A number.\n"
                    "\n"
                    "    Returns:\n"
                    "        float: twice x\n"
                    "\n"
                    ".. admonition:: Overload 3.\n"
                    "\n"
                    "    Args:\n"
                    "        * s (str)\n"
                    "\n"
                    "    Returns:\n"
                    "        str:\n"
                    "\n"
                    "    Raises:\n"
                    "        ValueError: when s is empty\n",
                    "overloaded"},
        ComposeCase{"nested annotation and quoted comma do not split",
                    {{"tricky(items: collections.abc.Sequence[int | None], label: str = 'a,b') -> None", kTricky}},
                    false,
                    "tricky(items: collections.abc.Sequence[int | None], label: str = 'a,b') -> None\n"
                    "\n"
                    "Args:\n"
                    "    items (collections.abc.Sequence[int | None]): Items\n"
                    "        over two lines.\n"
                    "    label (str): A label. Defaults to ``'a,b'``.\n"
                    "\n"
                    "Note:\n"
                    "    Line one.\n"
                    "    Line two.\n"
                    "\n"
                    "Example:\n"
                    "    >>> tricky([1], 'a,b')\n"
                    "\n"
                    "See also the guide.\n",
                    "tricky"},
        ComposeCase{"property has no signature",
                    {{"value(self) -> int", {.summary = "The value.", .returns = "the stored value"}}},
                    true,
                    "The value.\n\nReturns:\n    int: the stored value\n"},
        ComposeCase{"property without a returns text",
                    {{"shape(self) -> tuple[int, ...]", {.summary = "The shape of the array."}}},
                    true,
                    "The shape of the array.\n\nReturns:\n    tuple[int, ...]:\n"},
        ComposeCase{"positional-only marker is no parameter",
                    {{"__add__(self, arg: vantrel.Poly | float, /) -> vantrel.Poly", {.summary = "Add."}}},
                    false,
                    "__add__(self, arg: vantrel.Poly | float, /) -> vantrel.Poly\n"
                    "\n"
                    "Add.\n"
                    "\n"
                    "Args:\n"
                    "    arg (vantrel.Poly | float)\n"
                    "\n"
                    "Returns:\n"
                    "    vantrel.Poly:\n"},
        ComposeCase{"texts after a keyword-only marker keep their places",
                    {{"f(self, a: int, *, b: str = '') -> None",
                      {.summary = "S.", .params = {"self", "First.", "Second."}}}},
                    false,
                    "f(self, a: int, *, b: str = '') -> None\n"
                    "\n"
                    "S.\n"
                    "\n"
                    "Args:\n"
                    "    a (int): First.\n"
                    "    b (str): Second. Defaults to ``''``.\n"},
        ComposeCase{"only self gives no Args",
                    {{"copy(self) -> vantrel.PolyArray", {.summary = "Return a copy.", .returns = "Copy."}}},
                    false,
                    "copy(self) -> vantrel.PolyArray\n\nReturn a copy.\n\nReturns:\n    vantrel.PolyArray: Copy.\n"},
        ComposeCase{"returns detail under the type",
                    {{"get(self, key: int) -> float",
                      {.summary = "Get.", .params = {"self", "Key."}, .returns_detail = "The value.\nOr none."}}},
                    false,
                    "get(self, key: int) -> float\n"
                    "\n"
                    "Get.\n"
                    "\n"
                    "Args:\n"
                    "    key (int): Key.\n"
                    "\n"
                    "Returns:\n"
                    "    float:\n"
                    "\n"
                    "    The value.\n"
                    "    Or none.\n"},
        ComposeCase{"stars are escaped in admonitions only",
                    {{"f(*args: int) -> None", {.summary = "One."}}, {"f(**kwargs: int) -> None", {.summary = "Two."}}},
                    false,
                    "f(*args: int) -> None\n"
                    "f(**kwargs: int) -> None\n"
                    "\n"
                    "One. Two.\n"
                    ".. admonition:: Overload 1.\n"
                    "\n"
                    "    Args:\n"
                    "        * \\*args (int)\n"
                    "\n"
                    ".. admonition:: Overload 2.\n"
                    "\n"
                    "    Args:\n"
                    "        * \\*\\*kwargs (int)\n"},
        ComposeCase{"overloads without summaries take the name",
                    {{"g(a: int) -> None", {}, false}, {"g(b: str) -> None", {}, false}},
                    false,
                    "g(a: int) -> None\n"
                    "g(b: str) -> None\n"
                    "\n"
                    "g\n"
                    ".. admonition:: Overload 1.\n"
                    "\n"
                    "    Args:\n"
                    "        * a (int)\n"
                    "\n"
                    ".. admonition:: Overload 2.\n"
                    "\n"
                    "    Args:\n"
                    "        * b (str)\n",
                    "g"},
        ComposeCase{"property with two accessors names itself",
                    {{"shape(self) -> int", {}, false}, {"shape(self, arg: int, /) -> None", {}, false}},
                    true,
                    "shape property\n"
                    ".. admonition:: Overload 1.\n"
                    "\n"
                    "    Returns:\n"
                    "        int:\n"
                    "\n"
                    ".. admonition:: Overload 2.\n"
                    "\n"
                    "    Args:\n"
                    "        * arg (int)\n",
                    "shape"},
        ComposeCase{"text without parentheses is a name", {{"  weird  ", {.summary = "S."}}}, false,
                    "weird\n\nS.\n"},
        ComposeCase{"no overloads give the name", {}, false, "\nh\n", "h"}));

}  // namespace
}  // namespace libzel
