/*
 * Checks a model before it is written in LP or QPLIB format and words the complaints. RunLpChecks
 * and RunQplibChecks are the two main paths: each collects the variables in use, checks names and
 * labels, then the numbers, adds warnings, and last refuses Ising variables and terms of too high
 * a degree. Findings gather in a MessageList, so one report covers many of them; errors are
 * thrown, warnings are appended to the caller's vector. StrictUpperValue and StrictLowerValue turn
 * strict inequalities into closed bounds.
 */
#include "libzel/loader/diagnostics.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "libzel/ascii_case.hpp"
#include "libzel/constraint/format_constraint.hpp"
#include "libzel/model/model.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel::loader {
namespace {

// Counted in bytes: a name of 255 passes and one of 256 is an error.
constexpr std::size_t kMaxLpNameLength = 255;

// Takes an unsigned char because a plain char can be negative, which would make the bytes of
// non-ASCII letters look like control characters.
bool IsWhitespaceOrControl(unsigned char c) { return c <= 0x20 || c == 0x7F; }

// A constraint without a label is shown by its zero-based position in the list.
std::string DisplayName(const Constraint &c, std::size_t position) {
    return c.label().empty() ? std::to_string(position) : c.label();
}


bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "nan(...)" reads as a number literal as a whole.
bool IsNanWithPayload(std::string_view lower) {
    // Expects lowercase input. For "nan(12)" the payload is the 7 - 5 = 2 characters "12"; an
    // empty payload, "nan()", counts as well.
    if (!lower.starts_with("nan(") || !lower.ends_with(")")) return false;
    const std::string_view payload = lower.substr(4, lower.size() - 5);
    return std::all_of(payload.begin(), payload.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || IsDigit(c) || c == '_';
    });
}

// Looks at the collected variables only, so an Ising variable that no polynomial uses does not
// fail the model.
void CheckIsing(const std::vector<ModelVariable> &variables) {
    for (const ModelVariable &v : variables) {
        if (v.allocator->record(v.id).type == VariableType::Ising)
            throw std::runtime_error("Ising variable is contained in the given model");
    }
}

void CheckDegree(const Model &model) {
    auto check = [](const Poly &p) {
        // Polynomials in sparse form pass without a look, so the check rests on that form holding
        // no key of three or more ids.
        if (p.sparse_form()) return;
        for (const auto &[key, c] : p) {
            if (key.size() >= 3) throw std::runtime_error("The degree of the polynomial should be less than 3");
        }
    };
    check(*model.objective());
    for (const auto &c : model.constraints()) check(c->conditional().left);
}

}  // namespace

// Gives nullopt when nothing was added, which callers use as the test for "no findings". count_
// may exceed the number of stored lines: with 12 counted and 10 stored, the closing line reports 2
// omitted.
std::optional<std::string> MessageList::Compose(std::string_view heading, std::string_view omitted_format) const {
    if (count_ == 0) return std::nullopt;
    std::string text(heading);
    for (const std::string &line : lines_) {
        text += '\n';
        text += line;
    }
    if (count_ > lines_.size()) {
        text += '\n';
        // The format is known only at run time, so fmt cannot check it while compiling; it should
        // take the one count passed here.
        text += fmt::format(fmt::runtime(omitted_format), count_ - lines_.size());
    }
    return text;
}

// The result is sorted by id without duplicates. Only the objective and the left-hand sides of the
// constraints are walked, so variables used nowhere are absent. Ids are told apart by number
// alone, which is why the callers run Model::GetAllocator first.
std::vector<ModelVariable> CollectModelVariables(const Model &model) {
    // One allocator holds them all (Model::GetAllocator): a mark per id finds
    // each once and lists them by id without a sort.
    std::shared_ptr<VariableAllocator> allocator;
    std::vector<bool> seen;
    auto walk = [&](const Poly &p) {
        for (const auto &[key, c] : p) {
            for (IndexType id : key) {
                // Sizing to the allocator at once usually makes this the only growth; doubling
                // keeps the cost low if ids still run past it.
                if (id >= seen.size()) seen.resize(std::max<std::size_t>({id + std::size_t{1}, 2 * seen.size(),
                                                                           p.allocator()->size()}));
                if (seen[id]) continue;
                seen[id] = true;
                // Taken from the first polynomial seen to hold a variable. Without variables it
                // stays null, but then the list is empty and nothing reads it.
                if (!allocator) allocator = p.allocator();
            }
        }
    };
    walk(*model.objective());
    for (const auto &c : model.constraints()) walk(c->conditional().left);
    std::vector<ModelVariable> list;
    for (std::size_t id = 0; id < seen.size(); ++id) {
        if (seen[id]) list.push_back({allocator, static_cast<IndexType>(id)});
    }
    return list;
}

// The names line up with the variables index by index, which WarnDuplicateNames relies on.
std::vector<std::string> VariableNamesOf(const std::vector<ModelVariable> &variables) {
    std::vector<std::string> names;
    names.reserve(variables.size());
    for (const ModelVariable &v : variables) names.push_back(v.allocator->GetName(v.id));
    return names;
}

// Reports zero-based byte positions, at most one message for blanks and one for forbidden
// characters. In "a b+c" with "+" forbidden, position 1 is a blank and position 3 is forbidden. An
// empty forbidden set leaves just the blank check, as the QPLIB path uses it.
void CheckNameCharacters(std::string_view name, std::string_view kind, std::string_view forbidden,
                         std::string_view format_name, MessageList &errors) {
    std::vector<std::size_t> blanks, bad;
    for (std::size_t k = 0; k < name.size(); ++k) {
        const unsigned char c = static_cast<unsigned char>(name[k]);
        if (IsWhitespaceOrControl(c)) {
            blanks.push_back(k);
        } else if (forbidden.find(name[k]) != std::string_view::npos) {
            bad.push_back(k);
        }
    }
    if (!blanks.empty())
        errors.Add("  - {} contains whitespace/control character(s) at position [{}]: \"{}\"", kind,
                   fmt::join(blanks, ", "), name);
    if (!bad.empty())
        errors.Add("  - {} contains forbidden character(s) in {} format at position [{}]: \"{}\"", kind, format_name,
                   fmt::join(bad, ", "), name);
}

// One name can earn several messages. Those in errors make RunLpChecks throw, those in warnings do
// not. An empty name returns at once because labels may be empty; RunLpChecks reports empty
// variable names itself.
void CheckLpName(std::string_view name, std::string_view kind, MessageList &errors, MessageList &warnings) {
    if (name.empty()) return;
    const char first = name.front();
    if (std::string_view("<>=,()").find(first) != std::string_view::npos)
        errors.Add("  - {} starts with a forbidden character in LP format: \"{}\"", kind, name);
    // ".5" reads as a number as much as "5" does.
    if (IsDigit(first) || (first == '.' && name.size() > 1 && IsDigit(name[1])))
        errors.Add("  - {} starts with a number: \"{}\"", kind, name);
    CheckNameCharacters(name, kind, "+-*^:/\\[]", "LP", errors);
    if (name.size() > kMaxLpNameLength)
        errors.Add("  - {} exceeds the maximum length ({} > {} characters): \"{}\"", kind, name.size(),
                   kMaxLpNameLength, name);
    // The word tests below run on a lowercase copy, so "MIN" is refused like "min", while the
    // messages show the name as given.
    std::string lower(name);
    for (char &c : lower) c = detail::ToLowerAscii(c);
    // Compared with the whole name: "min" is refused, "min_x" is not.
    static constexpr std::string_view kReserved[] = {
        "min",     "max",     "bin",      "gen",      "end",      "inf",      "nan",
        "free",    "semi",    "semis",    "binary",   "bounds",   "minimum",  "maximum",
        "general", "minimize", "maximize", "binaries", "generals", "infinity"};
    if (std::find(std::begin(kReserved), std::end(kReserved), lower) != std::end(kReserved) || IsNanWithPayload(lower))
        errors.Add("  - {} is a reserved word in LP format: \"{}\"", kind, name);
    // A prefix test, unlike the list above: "st1" and "start" are both refused.
    if (lower.starts_with("st")) {
        errors.Add("  - {} starts with a reserved word in LP format: \"{}\" (matched: \"{}\")", kind, name, "st");
    } else if (lower.starts_with("s.t.")) {
        errors.Add("  - {} starts with a reserved word in LP format: \"{}\" (matched: \"{}\")", kind, name, "s.t.");
    }
    if (lower == "such" || lower == "subject")
        warnings.Add("  - {} is a reserved word in LP format that may cause parsing errors: \"{}\"", kind, name);
    // Also a prefix test, so "total" draws a warning.
    if (lower.starts_with("to")) {
        warnings.Add("  - {} starts with a reserved word in LP format that may cause parsing errors: \"{}\" (matched: "
                     "\"{}\")",
                     kind, name, "to");
    } else if (lower.starts_with("that")) {
        warnings.Add("  - {} starts with a reserved word in LP format that may cause parsing errors: \"{}\" (matched: "
                     "\"{}\")",
                     kind, name, "that");
    }
}

namespace {

void CollectNonfiniteValues(const Model &model, MessageList &list) {
    if (HasNonfinite(*model.objective()))
        list.Add("  - The objective function has a coefficient that is NaN or infinity");
    const ConstraintList &constraints = model.constraints();
    for (std::size_t k = 0; k < constraints.size(); ++k) {
        const Constraint &c = *constraints[k];
        const Conditional &cond = c.conditional();
        if (HasNonfinite(cond.left))
            list.Add("  - {}: the left-hand side has a coefficient that is NaN or infinity", DisplayName(c, k));
        if (HasNonfiniteBound(cond)) list.Add("  - {}: the bound is NaN or infinity", DisplayName(c, k));
    }
}

// Writers double quadratic values (the readers halve them): a finite value
// whose double overflows would reach the file as infinity and not read back.
bool HasOverflowingSquareTerm(const Poly &p) {
    // For 1e308 the double would be 2e308, past the largest double of about 1.8e308. Coefficients
    // that are already NaN or infinite are left to HasNonfinite, so none is reported under both
    // headings.
    return std::any_of(p.begin(), p.end(), [](const Poly::Term &t) {
        return t.first.size() == 2 && std::isfinite(t.second) && !std::isfinite(2 * t.second);
    });
}

}  // namespace

bool HasNonfinite(const Poly &p) {
    auto nonfinite = [](const Poly::Term &t) { return !std::isfinite(t.second); };
    // The term table is read as the vector it is; only a sparse form needs decoding.
    if (!p.sparse_form()) return std::any_of(p.terms().begin(), p.terms().end(), nonfinite);
    return std::any_of(p.begin(), p.end(), nonfinite);
}

// lower matters only for BW, the range operator; with another operator its content is ignored.
bool HasNonfiniteBound(const Conditional &c) {
    return !std::isfinite(c.right) || (c.op == ConditionalOperator::BW && !std::isfinite(c.lower));
}

// Returns the findings as text, or nullopt if all values are finite, and leaves it to the caller
// what to do; CheckFiniteValues throws instead.
std::optional<std::string> ReportNonfiniteValues(const Model &model, std::string_view heading) {
    MessageList list;
    CollectNonfiniteValues(model, list);
    return list.Compose(heading, "... and {} more errors omitted.");
}

// Adds to the plain NaN and infinity tests the values that are finite now but would overflow while
// being written. The objective's quadratic terms are always tested for doubling, those of the
// constraints only when doubles_constraints is set, as the QPLIB path does. All findings go into
// one std::invalid_argument.
void CheckFiniteValues(const Model &model, std::string_view format_name, bool doubles_constraints) {
    MessageList list;
    CollectNonfiniteValues(model, list);
    if (HasOverflowingSquareTerm(*model.objective()))
        list.Add("  - The objective function has a quadratic coefficient whose double is infinity");
    const ConstraintList &constraints = model.constraints();
    for (std::size_t k = 0; k < constraints.size(); ++k) {
        const Conditional &cond = constraints[k]->conditional();
        if (doubles_constraints && HasOverflowingSquareTerm(cond.left))
            list.Add("  - {}: the left-hand side has a quadratic coefficient whose double is infinity",
                     DisplayName(*constraints[k], k));
        // Both writers move the left-hand side's constant to the bound.
        const double constant = cond.left.GetConstantTerm();
        // Finite operands can still overflow: a bound of 1.7e308 minus a constant of -1.7e308 is
        // infinity. The isfinite tests on the operands keep values that were already listed from
        // being listed again.
        const bool moved_overflows =
            std::isfinite(constant) && ((std::isfinite(cond.right) && !std::isfinite(cond.right - constant)) ||
                                        (cond.op == ConditionalOperator::BW && std::isfinite(cond.lower) &&
                                         !std::isfinite(cond.lower - constant)));
        if (moved_overflows)
            list.Add("  - {}: the bound minus the constant of the left-hand side is infinity",
                     DisplayName(*constraints[k], k));
    }
    const std::string heading = Format(
        "{} format validation failed. Give a finite value in each of the following, or drop the constraint that "
        "needs no bound:",
        format_name);
    if (std::optional<std::string> report = list.Compose(heading, "... and {} more errors omitted."))
        throw std::invalid_argument(*report);
}

// names must match variables index by index and stay alive throughout, since the maps hold views
// into it. For the names a, b, a with ids 0, 1, 2 the third insertion fails, and a is reported
// with ids 0 and 2.
void WarnDuplicateNames(const std::vector<ModelVariable> &variables, const std::vector<std::string> &names,
                        std::vector<std::string> &warnings) {
    std::unordered_map<std::string_view, IndexType> first_ids;
    first_ids.reserve(names.size());
    // A vector keeps the groups in the order in which their first repeat turned up; the map beside
    // it only finds a group's index, as its own order is unspecified.
    std::vector<std::pair<std::string_view, std::vector<IndexType>>> shared;
    std::unordered_map<std::string_view, std::size_t> shared_index;
    for (std::size_t k = 0; k < variables.size(); ++k) {
        const std::string_view name = names[k];
        const auto [it, inserted] = first_ids.emplace(name, variables[k].id);
        if (inserted) continue;
        auto [entry, created] = shared_index.emplace(name, shared.size());
        // The first holder's id is added when the second one appears, so names used once never
        // form a group.
        if (created) shared.push_back({name, {it->second}});
        shared[entry->second].second.push_back(variables[k].id);
    }
    MessageList list;
    for (const auto &[name, ids] : shared) {
        // Up to five ids are listed in full; of six, five are shown and "1 more" is counted.
        if (ids.size() < 6) {
            list.Add("  - variables {} share the name \"{}\".", fmt::join(ids, ", "), name);
        } else {
            list.Add("  - variables {}... (and {} more) share the name \"{}\".",
                     fmt::join(ids.begin(), ids.begin() + 5, ", "), ids.size() - 5, name);
        }
    }
    if (std::optional<std::string> text =
            list.Compose("Some variables have duplicate names, which may result in saving an incorrect model:",
                         "... and {} more duplicate names omitted."))
        warnings.push_back(std::move(*text));
}

void WarnNonDefaultWeights(const ConstraintList &constraints, std::vector<std::string> &warnings) {
    MessageList list;
    for (std::size_t k = 0; k < constraints.size(); ++k) {
        const Constraint &c = *constraints[k];
        const double w = c.weight();
        // Weights from 1 - kZeroTolerance up to 1.0000000001 count as the default. A NaN fails the
        // comparison and is therefore listed.
        if (w <= 1.0000000001 && w + kZeroTolerance >= 1.0) continue;
        list.Add("  - {}: {}", DisplayName(c, k), c);
    }
    const std::optional<std::string> text = list.Compose(
        "Some constraints have a non-default weight, which will be ignored:", "... and {} more constraints omitted.");
    if (text) warnings.push_back(std::move(*text));
}

// The order decides which error a user sees first: names, then non-finite values, then the
// constant, Ising variables and degree. Bad names throw std::runtime_error, bad values
// std::invalid_argument. Warnings already appended stay in the caller's vector even if a later
// check throws.
std::vector<ModelVariable> RunLpChecks(const Model &model, bool allow_constant, std::vector<std::string> &warnings) {
    // Ids of two allocators would merge in one file.
    model.GetAllocator();
    std::vector<ModelVariable> variables = CollectModelVariables(model);
    const std::vector<std::string> names = VariableNamesOf(variables);
    MessageList errors, reserved;
    for (const std::string &name : names) {
        // The writer would turn "1 x" into "1": an empty name cannot be read back.
        if (name.empty()) errors.Add("  - {} is empty", "Variable name");
        CheckLpName(name, "Variable name", errors, reserved);
    }
    for (const auto &c : model.constraints()) {
        const std::string &label = c->label();
        // Labels of 254 or 255 characters pass this call but fail below for a range, where the
        // suffix makes them 256 or 257.
        CheckLpName(label, "Constraint label", errors, reserved);
        // A range is written as two rows named with "_l" and "_r".
        if (c->conditional().op == ConditionalOperator::BW && !label.empty() &&
            label.size() <= kMaxLpNameLength && label.size() + 2 > kMaxLpNameLength)
            errors.Add("  - {} exceeds the maximum length ({} > {} characters): \"{}\"", "Constraint label",
                       label.size() + 2, kMaxLpNameLength, label + "_l");
    }
    if (std::optional<std::string> text = errors.Compose("LP format validation failed. Please rename the following:",
                                                         "... and {} more errors omitted."))
        throw std::runtime_error(*text);
    if (std::optional<std::string> text = reserved.Compose(
            "Some names contain reserved words in LP format that may cause parsing errors. Consider renaming the "
            "following:",
            "... and {} more warnings omitted."))
        warnings.push_back(std::move(*text));
    // The false means that the quadratic terms of constraints are not tested for doubling; those
    // of the objective still are.
    CheckFiniteValues(model, "LP", false);
    WarnDuplicateNames(variables, names, warnings);
    WarnNonDefaultWeights(model.constraints(), warnings);
    if (!allow_constant && model.objective()->HasConstantTerm())
        throw std::runtime_error("Objective function should not contain a constant");
    CheckIsing(variables);
    CheckDegree(model);
    return variables;
}

// Looser on names than the LP path: no length limit, no reserved words, and empty names are
// accepted. A constant in the objective is allowed too.
std::vector<ModelVariable> RunQplibChecks(const Model &model, std::vector<std::string> &warnings) {
    model.GetAllocator();
    std::vector<ModelVariable> variables = CollectModelVariables(model);
    MessageList errors;
    auto check = [&errors](std::string_view name, std::string_view kind) {
        if (name.empty()) return;
        CheckNameCharacters(name, kind, "", "QPLIB", errors);
        // Only the first character counts: "#x" is refused, "x#" passes.
        if (std::string_view("!%#").find(name.front()) != std::string_view::npos)
            errors.Add("  - {} starts with a character that QPLIB format forbids there: \"{}\"", kind, name);
    };
    const std::vector<std::string> names = VariableNamesOf(variables);
    for (const std::string &name : names) check(name, "Variable name");
    for (const auto &c : model.constraints()) check(c->label(), "Constraint label");
    if (std::optional<std::string> text = errors.Compose("QPLIB format validation failed. Please rename the following:",
                                                         "... and {} more errors omitted."))
        throw std::runtime_error(*text);
    CheckFiniteValues(model, "QPLIB", true);
    WarnDuplicateNames(variables, names, warnings);
    WarnNonDefaultWeights(model.constraints(), warnings);
    CheckIsing(variables);
    CheckDegree(model);
    return variables;
}

// True if the polynomial without its constant can take only whole values: 3 x + 2 y with binary or
// integer variables qualifies, 0.5 x does not. A polynomial with no terms besides a constant
// qualifies too.
bool HasIntegerTerms(const Poly &poly) {
    for (const auto &[key, c] : poly) {
        if (key.empty()) continue;  // the constant is not written with the terms
        if (!IsNearInteger(c)) return false;
        for (IndexType id : key) {
            const VariableType type = poly.allocator()->record(id).type;
            if (type != VariableType::Binary && type != VariableType::Integer) return false;
        }
    }
    return true;
}

// Gives the closed upper bound that stands for a strict one, after the constant has moved to the
// right. For x + 2 y + 1 < 5 with integer variables, moved is 4 and the result 3, which loses no
// solution. If a coefficient or the bound is fractional, or a variable is of another type, only
// kZeroTolerance is taken off.
double StrictUpperValue(const Poly &lhs, double right, double constant) {
    const double moved = right - constant;
    // Rounding comes first because moved may be only near an integer, and the error would
    // otherwise stay in the bound.
    if (IsNearInteger(moved) && HasIntegerTerms(lhs)) return std::round(moved) - 1;
    return moved - kZeroTolerance;
}

// The mirror case for a strict lower bound: x > 3 with an integer x gives 4, with a continuous x
// it gives 3 + kZeroTolerance.
double StrictLowerValue(const Poly &lhs, double right, double constant) {
    const double moved = right - constant;
    if (IsNearInteger(moved) && HasIntegerTerms(lhs)) return std::round(moved) + 1;
    return moved + kZeroTolerance;
}

}  // namespace libzel::loader
