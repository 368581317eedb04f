// The QUBO request of the Fujitsu clients: one-hot groups found among the
// equality constraints, linear inequalities sent as such, every other
// constraint as a penalty, and the JSON body of the job.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "libzel/client/fujitsu/fujitsu_da_client.hpp"
#include "libzel/client/request_checks.hpp"
#include "libzel/client/settings_json.hpp"
#include "libzel/constraint/constraint.hpp"
#include "libzel/constraint/range.hpp"
#include "libzel/constraint/strict_bound.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/process/log.hpp"

namespace libzel {
namespace {

using Op = ConditionalOperator;
using DegreeLimits = detail::DegreeArray;

// Highest degree allowed per variable type, binary first. The zeros shut out the other types
// altogether, so a polynomial holding one of them fails the check even at degree one.
constexpr DegreeLimits kQuadraticBinary{2, 0, 0, 0};
constexpr DegreeLimits kLinearBinary{1, 0, 0, 0};

// Within 1e-10 of 1, tested both ways as the service's own tolerance does.
bool NearOne(double x) { return x <= 1.0 + kZeroTolerance && x + kZeroTolerance >= 1.0; }

// Throws before anything is built from a model that cannot be sent. BuildRequest calls it only
// when the input is not marked as converted.
void CheckInput(const Poly &objective, const ConstraintList &constraints) {
    if (!detail::WithinDegrees(objective, kQuadraticBinary)) {
        throw std::invalid_argument(
            "the degree of the objective polynomial is too high to solve. The binary quadratic polynomial or binary "
            "matrix is required.");
    }
    detail::CheckOneAllocator(objective, constraints);
}

// Takes the polynomial by value, so the shift lands on a copy and the constraint's own left side
// stays as it was.
Poly Shifted(Poly poly, double addend) {
    poly += addend;
    return poly;
}

// The inequalities a linear constraint over Binary variables stands for,
// each required to be at most 0; none for any other constraint.
std::vector<Poly> InequalitiesOf(const Constraint &constraint) {
    // Each result has the form side <= 0, so a lower bound is negated: x0 + x1 >= 1 becomes 1 - x0
    // - x1. A between constraint gives two sides, so 2 <= s <= 5 becomes s - 5 and 2 - s. An empty
    // result, as for an equality or a quadratic left side, tells BuildRequest to use the penalty
    // instead.
    const Conditional &c = constraint.conditional();
    if (!detail::WithinDegrees(c.left, kLinearBinary)) return {};
    switch (c.op) {
        case Op::LE: return {Shifted(c.left, -c.right)};
        case Op::LT: return {Shifted(c.left, -detail::StrictUpperBound(c.left, c.right))};
        case Op::GE: return {Shifted(-c.left, c.right)};
        case Op::GT: return {Shifted(-c.left, detail::StrictLowerBound(c.left, c.right))};
        case Op::BW: return {Shifted(c.left, -c.right), Shifted(-c.left, c.lower)};
        default: return {};
    }
}

// Turns each monomial into a coefficient and its list of ids; the constant is the entry whose id
// list is empty.
FujitsuDA4ClientBinaryPolynomial TermsOf(const detail::PolyMapType &table) {
    FujitsuDA4ClientBinaryPolynomial terms;
    terms.reserve(table.size() + 1);
    bool has_constant = false;
    for (const auto &[key, c] : table) {
        FujitsuDA4ClientTerm &term = terms.emplace_back();
        term.c = c;
        // More than two ids cannot be held: the static vector refuses the third.
        for (std::size_t k = 0; k < key.size(); ++k) term.p.push_back(key[k]);
        has_constant = has_constant || key.size() == 0;
    }
    // Appends an entry without ids when the table had no constant, so the list always has a
    // constant entry and is never empty, even for an empty table. The extra slot reserved above is
    // for this entry.
    if (!has_constant) terms.emplace_back();
    return terms;
}

// The one-variable monomials 0 .. n-1 that the one-hot groups cover, with
// coefficient 0 where the table has none.
void AddGroupMonomials(detail::PolyMapType &table, std::uint64_t n) {
    // try_emplace leaves a coefficient that is already there alone; only missing ids are added,
    // with 0.
    for (std::uint64_t id = 0; id < n; ++id) table.try_emplace(Symbols{static_cast<IndexType>(id)}, 0.0);
}

void WriteTerms(const std::vector<FujitsuDA4ClientTerm> &terms, json::MutArray out) {
    for (const FujitsuDA4ClientTerm &term : terms) {
        json::MutObject object = out.PushObject();
        object.AddReal("c", term.c);
        json::MutArray p = object.AddArray("p");
        for (const std::uint64_t id : term.p) p.PushUint(id);
    }
}

void WriteFlagMap(const std::optional<FujitsuDA4ClientFlagMap> &map, json::MutObject parameters,
                  std::string_view key) {
    // An unset map leaves the key out, while a set but empty one still writes an empty object.
    if (!map) return;
    json::MutObject object = parameters.AddObject(key);
    for (const auto &[name, flag] : *map) object.AddBool(name, flag);
}

void WriteGroups(const std::optional<std::vector<std::uint32_t>> &groups, json::MutObject parameters,
                 std::string_view key) {
    if (!groups) return;
    // The sizes go one level down, so groups of 3 and 2 are written as {"numbers": [3, 2]} under
    // the key.
    json::MutArray numbers = parameters.AddObject(key).AddArray("numbers");
    for (const std::uint32_t size : *groups) numbers.PushUint(size);
}

// The wire order of the parameters, which is not the table's: the one-hot
// level, cut-off and internal penalty come last, after the further members.
constexpr std::array<std::string_view, 11> kLeadingParameters{
    "time_limit_sec", "target_energy", "num_run",      "num_group",        "num_output_solution", "gs_level",
    "gs_cutoff",      "penalty_auto_mode", "penalty_coef", "penalty_inc_rate", "max_penalty_coef"};
constexpr std::array<std::string_view, 3> kTrailingParameters{"one_hot_level", "one_hot_cutoff", "internal_penalty"};

void WriteParameters(const FujitsuDA4ClientParameterValues &values, json::MutObject object) {
    for (const std::string_view name : kLeadingParameters) SettingToJson(values, object, name, SecretText::Plain);
    WriteFlagMap(values.guidance_config, object, "guidance_config");
    WriteFlagMap(values.fixed_config, object, "fixed_config");
    WriteGroups(values.one_way_one_hot_groups, object, "one_way_one_hot_groups");
    WriteGroups(values.two_way_one_hot_groups, object, "two_way_one_hot_groups");
    for (const std::string_view name : kTrailingParameters) SettingToJson(values, object, name, SecretText::Plain);
}

}  // namespace

namespace detail {

// Used for the separate penalty and the inequalities. The main polynomial goes through TermsOf
// directly, because BuildRequest first adds the group monomials to its table.
FujitsuDA4ClientBinaryPolynomial ToFujitsuTerms(const Poly &poly) { return TermsOf(poly.MaterializeTerms()); }

std::int64_t InequalityLambda(double weight) noexcept {
    constexpr std::int64_t kMaxLambda = 1000000000;
    // The negated comparison also catches NaN, which compares false with everything: it ends as 1
    // here and never reaches the integer cast below, where it would be undefined.
    if (!(weight < static_cast<double>(kMaxLambda))) return weight >= 0 ? kMaxLambda : 1;
    const auto lambda = static_cast<std::int64_t>(std::trunc(weight));
    return lambda < 2 ? 1 : lambda;
}

}  // namespace detail

// Finds equality constraints that say exactly one of a set of variables is 1, then picks those
// whose ids tile the range from 0 upwards without a gap. Returns the group sizes and, in ascending
// order, the indices of the constraints they stand for. The sizes are one-way or two-way, never
// both.
detail::OneHotDetection FujitsuDA4Client::DetectOneHotGroups(const ConstraintList &constraints, bool one_way,
                                                            bool two_way) {
    detail::OneHotDetection out;
    if (!one_way && !two_way) return out;

    std::vector<detail::OneHotCandidate> candidates;
    for (std::size_t i = 0; i < constraints.size(); ++i) {
        const Constraint &constraint = *constraints[i];
        const OneHotForm &form = constraint.GetOneHotForm();
        const Conditional &c = constraint.conditional();
        // The form's constant is moved to the right side first, so x0 + x1 + 2 == 3 counts as a
        // sum equal to 1.
        if (!form.valid || c.op != Op::EQ || !NearOne(c.right - form.constant)) continue;
        const std::vector<std::uint32_t> &ids = form.ids;
        // Evenly spaced ids are kept: step 1 is a possible row, a larger step a possible column of
        // a two-way block. Ids 0, 3, 6 have step 3; ids 0, 1, 3 are dropped. A single id counts as
        // step 1.
        const std::uint32_t step = ids.size() == 1 ? 1u : ids[1] - ids[0];
        bool even = true;
        for (std::size_t k = 1; k < ids.size() && even; ++k) even = ids[k] - ids[k - 1] == step;
        if (!even) continue;
        candidates.push_back({ids.front(), ids.back(), step, i});
    }
    // The scan for rows relies on ascending first ids. Stability makes the earlier constraint win
    // when two start at the same id.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });

    // Rows: runs of consecutive ids from 0 on; the first gap ends them.
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint64_t> taken;
    std::uint64_t expected = 0;
    for (const auto &candidate : candidates) {
        if (candidate.step != 1) continue;
        if (candidate.first > expected) break;
        // A row starting inside ids already covered is passed over and remains an ordinary
        // constraint. With rows 0..2, 1..2, 3..4 and 6..7 the sizes are 3 and 2: the second
        // overlaps, and the last starts at 6 where 5 was expected.
        if (candidate.first < expected) continue;
        sizes.push_back(static_cast<std::uint32_t>(candidate.last - expected + 1));
        taken.push_back(candidate.index);
        expected = candidate.last + 1;
    }

    std::vector<std::uint64_t> blocks;
    // Looks for square blocks: m consecutive rows of m ids, plus m columns with step m over the
    // same ids. For m = 3 from base 0 the rows are 0..2, 3..5 and 6..8, and the columns run 0 to
    // 6, 1 to 7 and 2 to 8. The search stops at the first block that does not fit, keeping those
    // before it.
    if (two_way) {
        std::size_t i = 0;
        std::uint64_t base = 0;
        while (i < sizes.size()) {
            const std::uint32_t m = sizes[i];
            if (m < 2 || i + m > sizes.size()) break;
            // Collected apart from the accepted blocks, so a block that fails halfway leaves none
            // of its constraints marked as consumed.
            std::vector<std::uint64_t> block;
            bool accepted = true;
            for (std::size_t j = i; j < i + m && accepted; ++j) {
                const auto first = static_cast<std::uint32_t>(base + (j - i));
                const std::uint32_t last = first + m * (m - 1);
                const auto column = std::find_if(candidates.begin(), candidates.end(), [&](const auto &c) {
                    return c.first == first && c.last == last && c.step == m;
                });
                accepted = sizes[j] == m && column != candidates.end();
                if (accepted) {
                    block.push_back(taken[j]);
                    block.push_back(column->index);
                }
            }
            if (!accepted) break;
            // A two-way size counts the variables of the whole block, not its side: 9 for m = 3.
            // BuildRequest sums these sizes to learn how many ids are covered.
            out.two_way.push_back(m * m);
            base += static_cast<std::uint64_t>(m) * m;
            i += m;
            blocks.insert(blocks.end(), block.begin(), block.end());
        }
    }
    const bool any_block = !out.two_way.empty();
    // One accepted block is enough to drop the one-way sizes, including rows beyond the blocks;
    // those rows are not consumed and stay ordinary constraints.
    if (one_way && !any_block) {
        out.one_way = std::move(sizes);
        out.consumed = std::move(taken);
    } else {
        out.consumed = std::move(blocks);
    }
    // BuildRequest walks this list in step with the constraint indices, which works only in
    // ascending order.
    std::sort(out.consumed.begin(), out.consumed.end());
    return out;
}

FujitsuDA4ClientQuboRequest FujitsuDA4Client::BuildRequest(const Poly &objective, const ConstraintList &constraints,
                                                           bool converted) const {
    // One reading of the model that runs no host code: the penalty builds'
    // warnings come out after it, before anything is written or sent.
    return RunHoldingMessages([&] {
        if (!converted) CheckInput(objective, constraints);
        const FujitsuDA4ClientSettings &settings = values_;
        FujitsuDA4ClientQuboRequest request;
        // Detected groups are written into the request's parameters, replacing any given there;
        // the client's own stay unchanged.
        request.parameters = parameters.settings();

        const detail::OneHotDetection groups = DetectOneHotGroups(constraints, settings.set_one_way_one_hot_groups,
                                                                  settings.set_two_way_one_hot_groups);
        std::uint64_t grouped = 0;
        if (!groups.one_way.empty()) {
            request.parameters.one_way_one_hot_groups = groups.one_way;
            grouped = std::accumulate(groups.one_way.begin(), groups.one_way.end(), std::uint64_t{0});
        } else if (!groups.two_way.empty()) {
            request.parameters.two_way_one_hot_groups = groups.two_way;
            grouped = std::accumulate(groups.two_way.begin(), groups.two_way.end(), std::uint64_t{0});
        }
        // The service itself keeps the groups one-hot only with its internal penalty.
        const bool skip_consumed = request.parameters.internal_penalty.value_or(0) != 0;

        Poly penalty;
        // Engaged even if no inequality follows, so the body then carries an empty array rather
        // than no key.
        if (settings.set_inequalities) request.inequalities.emplace();
        auto consumed = groups.consumed.begin();
        for (std::size_t i = 0; i < constraints.size(); ++i) {
            if (consumed != groups.consumed.end() && *consumed == i) {
                ++consumed;
                // Without an internal penalty a consumed constraint falls through and still adds
                // its own penalty, although its group is sent too.
                if (skip_consumed) continue;
            }
            Constraint &constraint = *constraints[i];
            if (settings.set_inequalities) {
                std::vector<Poly> sides = InequalitiesOf(constraint);
                if (!sides.empty()) {
                    // Both sides of a between constraint carry the same factor. The constraint
                    // then skips the penalty below, so it is not counted twice.
                    const std::int64_t lambda = detail::InequalityLambda(constraint.weight());
                    for (const Poly &side : sides)
                        request.inequalities->push_back({detail::ToFujitsuTerms(side), lambda});
                    continue;
                }
            }
            const Poly &weighted = constraint.GetWeightedPenalty();
            if (!converted && !detail::WithinDegrees(weighted, kQuadraticBinary))
                throw std::invalid_argument("the degree of the penalty polynomial is too high to solve");
            penalty += weighted;
        }

        // A zero penalty is never sent on its own. Otherwise the setting decides whether the
        // penalty travels beside the objective or is summed with it into one polynomial.
        const bool no_penalty = penalty == 0.0;
        detail::PolyMapType table;
        if (settings.set_penalty_binary_polynomial || no_penalty) {
            table = objective.MaterializeTerms();
            if (!no_penalty) request.penalty_binary_polynomial = detail::ToFujitsuTerms(penalty);
        } else {
            penalty += objective;
            table = penalty.MaterializeTerms();
        }
        // Done after the table is complete, so that ids in a group but absent from the polynomial
        // still appear in it.
        AddGroupMonomials(table, grouped);
        request.binary_polynomial = TermsOf(table);
        return request;
    });
}

// Optional parts that are unset leave their key out of the body; the parameters and the main
// polynomial are always written.
json::MutableDocument FujitsuDA4ClientQuboRequest::ToJson() const {
    json::MutableDocument document;
    json::MutObject root = document.Root();
    WriteParameters(parameters, root.AddObject("fujitsuDA3"));
    WriteTerms(binary_polynomial, root.AddObject("binary_polynomial").AddArray("terms"));
    if (penalty_binary_polynomial)
        WriteTerms(*penalty_binary_polynomial, root.AddObject("penalty_binary_polynomial").AddArray("terms"));
    if (inequalities) {
        json::MutArray out = root.AddArray("inequalities");
        for (const FujitsuDA4ClientInequality &inequality : *inequalities) {
            json::MutObject object = out.PushObject();
            WriteTerms(inequality.terms, object.AddArray("terms"));
            object.AddInt("lambda", inequality.lambda);
        }
    }
    return document;
}

// Builds the same body as a real solve, so model errors are thrown here as well, but submits
// nothing. Without a copy path the body is simply discarded.
void FujitsuDA4Client::SolveDryRun(const Poly &objective, const ConstraintList &constraints, bool converted) const {
    const std::string body = BuildRequest(objective, constraints, converted).ToJson().Write();
    if (const auto *path = detail::DataCopyPath(values_.write_request_data))
        detail::WriteRequestCopy(*path, body);
}

}  // namespace libzel
