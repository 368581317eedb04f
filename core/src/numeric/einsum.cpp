// The einsum engine: parses the subscripts, checks them against the
// operands, broadcasts the ellipsis axes, builds the plan of letters and
// hands it to the loops (einsum_loop.cpp), or answers without evaluating
// when an operand has no element or no letter at all.
#include "libzel/numeric/einsum.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "einsum_loop.hpp"
#include "libzel/format.hpp"

namespace libzel {
namespace {

using detail::EinsumGroups;
using detail::IndexRange;
using detail::kBroadcastLetter;

// Lies one below 'A' (65) and above the axis letters 0 to 62, so one char can hold a named letter,
// an unexpanded ellipsis or an expanded axis without a clash.
constexpr char kEllipsis = 64;
// Keeps the largest expanded axis letter at 62, below kEllipsis; a higher limit would let axis 64
// pass for the marker and later ones for named letters.
constexpr std::size_t kMaxEllipsisAxes = 63;

const char kStrayDot[] = "einstein sum subscripts string contains a '.' that is not part of an ellipsis('...')";
const char kRemappedShapes[] = "operands could not be broadcast together with remapped shapes";
const char kNoOutputEllipsis[] =
    "output has more dimensions than subscripts given in einstein sum, but no '...' ellipsis provided to broadcast "
    "the extra dimensions.";

// One list of letters per operand, in axis order. An absent output means no arrow was given and
// the letters are to be inferred, while a present but empty one ("ij->") asks for a full sum.
struct EinsumSubscripts {
    std::vector<std::vector<char>> inputs;
    std::optional<std::vector<char>> output;
};

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Reads one part of the string; `terms` gets one list per comma-separated
// term (commas only in the input part).
void ParsePart(std::string_view part, bool input, std::vector<std::vector<char>> &terms) {
    // A term exists even for empty text, so "" yields one term without letters, and the caller may
    // take front() of the output part.
    terms.emplace_back();
    int dots = 0;
    for (char c : part) {
        if (c == '.') {
            // The third dot in a row completes the marker. A fourth starts a new count, so "...."
            // ends with dots at 1 and is rejected after the loop.
            if (dots == 2) {
                terms.back().push_back(kEllipsis);
                dots = 0;
            } else {
                ++dots;
            }
            continue;
        }
        // Any other character, a comma included, must find the dot count at zero: "i.j" fails here
        // at 'j'.
        if (dots != 0) throw std::invalid_argument(kStrayDot);
        if (c == ',' && input) {
            terms.emplace_back();
        } else if (IsLetter(c)) {
            terms.back().push_back(c);
        } else {
            // A byte past ASCII is escaped: alone it is no valid UTF-8 text.
            const auto byte = static_cast<unsigned char>(c);
            // The unsigned byte matters where char is signed: 0xE9 would otherwise be negative and
            // pass the test against 128. Spaces end up here too, as does a comma in the output
            // part.
            throw std::invalid_argument(Format(
                "invalid subscript '{}' in einstein sum subscripts string, subscripts must be letters",
                byte < 128 ? std::string(1, c) : Format("\\x{:02x}", byte)));
        }
    }
    if (dots != 0) throw std::invalid_argument(kStrayDot);
}

EinsumSubscripts Parse(std::string_view subscripts) {
    EinsumSubscripts parsed;
    const std::size_t arrow = subscripts.find("->");
    // Without an arrow the position is npos, and substr then takes the whole string. A '-' or '>'
    // left in either part is refused as an invalid subscript.
    ParsePart(subscripts.substr(0, arrow), true, parsed.inputs);
    if (arrow != std::string_view::npos) {
        std::vector<std::vector<char>> output;
        ParsePart(subscripts.substr(arrow + 2), false, output);
        parsed.output = std::move(output.front());
    }
    return parsed;
}

bool HasEllipsis(const std::vector<char> &term) {
    return std::find(term.begin(), term.end(), kEllipsis) != term.end();
}

// Gives the result's letters with the ellipsis still as its marker, so it must run before
// ExpandEllipses. An explicit output is checked and returned in its own order; otherwise the
// letters are inferred from how often each occurs in the inputs.
std::vector<char> OutputLetters(const EinsumSubscripts &parsed) {
    const bool input_ellipsis = std::any_of(parsed.inputs.begin(), parsed.inputs.end(), HasEllipsis);
    if (parsed.output) {
        const std::vector<char> &output = *parsed.output;
        for (char c : output) {
            // An output ellipsis needs no counterpart in the inputs: with none there, the
            // broadcast rank is 0 and the marker later expands to nothing.
            if (c == kEllipsis) continue;
            const bool seen = std::any_of(parsed.inputs.begin(), parsed.inputs.end(), [c](const auto &term) {
                return std::find(term.begin(), term.end(), c) != term.end();
            });
            if (!seen)
                throw std::invalid_argument(Format(
                    "einstein sum subscripts string included output subscript '{}' which never appeared in an input",
                    std::string_view(&c, 1)));
        }
        // Sorting a copy brings repeats side by side while the caller's axis order stays intact.
        // The marker sorts before all letters, so a doubled ellipsis is reported ahead of a
        // doubled letter.
        std::vector<char> sorted = output;
        std::sort(sorted.begin(), sorted.end());
        const auto repeat = std::adjacent_find(sorted.begin(), sorted.end());
        if (repeat != sorted.end()) {
            if (*repeat == kEllipsis)
                throw std::invalid_argument(
                    "einstein sum subscripts string contains a '.' that is not part of an ellipsis ('...')");
            throw std::invalid_argument(
                Format("einstein sum subscripts string includes output subscript '{}' multiple times",
                       std::string_view(&*repeat, 1)));
        }
        if (input_ellipsis && !HasEllipsis(output)) throw std::invalid_argument(kNoOutputEllipsis);
        return output;
    }
    std::array<int, 128> counts{};
    for (const auto &term : parsed.inputs) {
        for (char c : term) ++counts[static_cast<unsigned char>(c)];
    }
    std::vector<char> output;
    if (input_ellipsis) output.push_back(kEllipsis);
    // A letter seen exactly once over all inputs is kept, any other is summed: "ij,jk" gives i and
    // k, and "ii" gives nothing. Walking the codes upward puts capitals before small letters, and
    // IsLetter skips the marker's own count.
    for (int c = 0; c < 128; ++c) {
        if (IsLetter(static_cast<char>(c)) && counts[c] == 1) output.push_back(static_cast<char>(c));
    }
    return output;
}

// Equal extents agree, and 1 gives way to the other (0 included).
std::optional<std::size_t> Broadcast(std::size_t a, std::size_t b) {
    if (a == b || b == 1) return a;
    if (a == 1) return b;
    return std::nullopt;
}

const std::vector<std::size_t> &ShapeOf(const EinsumOperand &operand) {
    // The spelled-out return type is needed: a deduced one would make the lambda return a copy,
    // and the function would hand out a reference to a dead temporary.
    return std::visit([](const auto *a) -> const std::vector<std::size_t> & { return a->shape(); }, operand);
}

// Replaces each ellipsis by letters 0..n-1 of the broadcast ellipsis axes
// (0x7F for an axis that broadcasts), in the inputs and the output.
void ExpandEllipses(std::vector<std::vector<char>> &inputs, std::vector<char> &output,
                    const std::vector<EinsumOperand> &operands) {
    std::vector<std::vector<std::size_t>> extents(inputs.size());
    std::vector<std::size_t> broadcast;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto at = std::find(inputs[i].begin(), inputs[i].end(), kEllipsis);
        if (at == inputs[i].end()) continue;
        const std::vector<std::size_t> &shape = ShapeOf(operands[i]);
        if (shape.size() < inputs[i].size() - 1)
            throw std::invalid_argument(
                Format("einstein sum subscripts string contains too many subscripts for operand {}", i));
        const auto p = static_cast<std::size_t>(at - inputs[i].begin());
        // The axes left over for the ellipsis, possibly none. For "a...b" and shape (2,3,4,5), p
        // is 1 and m is 4 - 2 = 2, so the extents are 3 and 4.
        const std::size_t m = shape.size() - (inputs[i].size() - 1);
        extents[i].assign(shape.begin() + static_cast<std::ptrdiff_t>(p),
                          shape.begin() + static_cast<std::ptrdiff_t>(p + m));
        // Aligned at the right, as NumPy broadcasts.
        const std::vector<std::size_t> &mine = extents[i];
        // Pads on the left with 1, which gives way to any extent. With {4} so far and {3,1}
        // arriving, it becomes {1,4} and then merges to {3,4}.
        if (mine.size() > broadcast.size()) broadcast.insert(broadcast.begin(), mine.size() - broadcast.size(), 1);
        for (std::size_t j = 0; j < mine.size(); ++j) {
            std::size_t &b = broadcast[broadcast.size() - mine.size() + j];
            const auto merged = Broadcast(b, mine[j]);
            if (!merged) throw std::invalid_argument(kRemappedShapes);
            b = *merged;
        }
    }
    const std::size_t n = broadcast.size();
    if (n > kMaxEllipsisAxes) throw std::runtime_error("");
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto at = std::find(inputs[i].begin(), inputs[i].end(), kEllipsis);
        if (at == inputs[i].end()) continue;
        const std::size_t m = extents[i].size();
        std::vector<char> letters;
        for (std::size_t j = 0; j < m; ++j) {
            const std::size_t k = n - m + j;
            // For common extents {3,4}, an operand with {4} gets letter 1, and one with {3,1} gets
            // letter 0 and the broadcast letter. An extent of 1 that is also the common extent
            // keeps its letter.
            letters.push_back(extents[i][j] == broadcast[k] ? static_cast<char>(k) : kBroadcastLetter);
        }
        const auto pos = inputs[i].erase(at);
        inputs[i].insert(pos, letters.begin(), letters.end());
    }
    const auto at = std::find(output.begin(), output.end(), kEllipsis);
    if (at != output.end()) {
        std::vector<char> letters(n);
        for (std::size_t k = 0; k < n; ++k) letters[k] = static_cast<char>(k);
        const auto pos = output.erase(at);
        output.insert(pos, letters.begin(), letters.end());
    }
}

// Lists each distinct letter once, in order of first appearance, with its merged extent. Ellipses
// must be expanded already, since every term is matched to its operand axis by axis.
std::vector<IndexRange> BuildPlan(const std::vector<std::vector<char>> &inputs,
                                  const std::vector<EinsumOperand> &operands) {
    std::vector<IndexRange> plan;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const std::vector<std::size_t> &shape = ShapeOf(operands[i]);
        if (shape.size() < inputs[i].size())
            throw std::invalid_argument(
                Format("einstein sum subscripts string contains too many subscripts for operand {}", i));
        if (shape.size() > inputs[i].size())
            throw std::invalid_argument(
                "operand has more dimensions than subscripts given in einstein sum, but no '...' ellipsis provided "
                "to broadcast the extra dimensions.");
        for (std::size_t k = 0; k < shape.size(); ++k) {
            const char letter = inputs[i][k];
            // Such an axis has extent 1, and another operand's axis sets the range for that
            // position, so it adds nothing to the plan.
            if (letter == kBroadcastLetter) continue;
            auto r = std::find_if(plan.begin(), plan.end(),
                                  [letter](const IndexRange &x) { return x.label == letter; });
            if (r == plan.end()) {
                plan.push_back({letter, 0, shape[k]});
                continue;
            }
            // Named letters broadcast as well: "i,i" with extents 1 and 5 gives i the size 5. A
            // letter repeated within one term, as in "ii", merges its two axes the same way.
            const auto merged = Broadcast(r->size, shape[k]);
            if (!merged) throw std::invalid_argument(kRemappedShapes);
            r->size = *merged;
        }
    }
    return plan;
}

bool HasEmptyOperand(const std::vector<EinsumOperand> &operands) {
    return std::any_of(operands.begin(), operands.end(), [](const EinsumOperand &o) {
        const auto &shape = ShapeOf(o);
        return std::find(shape.begin(), shape.end(), 0) != shape.end();
    });
}

// Splits operands by kind, keeping the order within each kind and pairing every array with its
// letters at the same index. The arrays are only pointed to and must outlive the groups; the
// letter lists are moved out, so `inputs` must not be read afterwards.
EinsumGroups Group(const std::vector<EinsumOperand> &operands, std::vector<std::vector<char>> &inputs) {
    EinsumGroups groups;
    for (std::size_t i = 0; i < operands.size(); ++i) {
        if (const auto *n = std::get_if<const NumArray<double> *>(&operands[i])) {
            groups.numbers.push_back(*n);
            groups.number_letters.push_back(std::move(inputs[i]));
        } else {
            groups.polys.push_back(std::get<const PolyArray *>(operands[i]));
            groups.poly_letters.push_back(std::move(inputs[i]));
        }
    }
    return groups;
}

// Every operand 0-d: the product of the single elements.
Poly ProductOfScalars(const EinsumGroups &groups) {
    Poly result(1.0);
    if (!groups.polys.empty()) {
        result = *groups.polys[0]->data();
        for (std::size_t i = 1; i < groups.polys.size(); ++i) result *= *groups.polys[i]->data();
    }
    // The numbers are multiplied together first, so the polynomial is scaled only once.
    double factor = 1.0;
    for (const NumArray<double> *n : groups.numbers) factor *= *n->data();
    result *= factor;
    return result;
}

}  // namespace

std::variant<Poly, PolyArray> EinSumPolyArray(const std::string &subscripts,
                                              const std::vector<EinsumOperand> &operands) {
    EinsumSubscripts parsed = Parse(subscripts);
    for (const auto &term : parsed.inputs) {
        if (std::count(term.begin(), term.end(), kEllipsis) > 1) throw std::invalid_argument(kStrayDot);
    }
    // Runs before the operands are counted, so a faulty output is reported ahead of a wrong number
    // of operands.
    std::vector<char> output = OutputLetters(parsed);
    // Both count checks must precede the expansion and the plan, which index the operands by input
    // term.
    if (operands.size() > parsed.inputs.size())
        throw std::invalid_argument(
            "more operands provided to einstein sum function than specified in the subscripts string");
    if (operands.size() < parsed.inputs.size())
        throw std::invalid_argument(
            "fewer operands provided to einstein sum function than specified in the subscripts string");

    std::vector<std::vector<char>> inputs = std::move(parsed.inputs);
    ExpandEllipses(inputs, output, operands);
    std::vector<IndexRange> plan = BuildPlan(inputs, operands);
    // Has to be computed before Group moves the letter lists away. BuildPlan has matched ranks by
    // now, so terms without letters mean that every operand is 0-d and holds one element.
    const bool all_scalars = std::all_of(inputs.begin(), inputs.end(), [](const auto &t) { return t.empty(); });
    const bool empty = HasEmptyOperand(operands);
    EinsumGroups groups = Group(operands, inputs);

    if (all_scalars) return ProductOfScalars(groups);
    if (output.empty()) {
        // An extent of 0 merges only with 0 or 1, so some range in the plan is empty and there is
        // nothing to sum.
        if (empty) return Poly();
        return detail::EvaluateToPoly(std::move(plan), groups);
    }
    std::vector<std::size_t> shape;
    shape.reserve(output.size());
    // Moves the output letters to the front of the plan in output order, leaving the summed ones
    // behind. For "ij,jk->ki" the plan i,j,k becomes k,j,i and then k,i,j. The search always
    // succeeds, since each output letter occurs in an input, and never lands before position i,
    // since output letters are distinct.
    for (std::size_t i = 0; i < output.size(); ++i) {
        auto r = std::find_if(plan.begin(), plan.end(), [&](const IndexRange &x) { return x.label == output[i]; });
        shape.push_back(r->size);
        std::swap(plan[i], *r);
    }
    PolyArray result = CreatePolyArray(shape);
    // The result can still have elements here: "ij->i" over shape (2,0) has shape (2), and its
    // elements stay as they were created.
    if (empty) return result;
    detail::EvaluateToArray(result, std::move(plan), groups);
    return result;
}

}  // namespace libzel
