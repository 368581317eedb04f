/*
 * Turns the text of an LP file into a model together with the generator that owns its variables,
 * or into an error that points at the offending characters. The text is parsed into sections
 * first. Variable types, objective, bounds and rows are then applied in that order, all through
 * one variable table, and each parsed part is released once it has been used. Bounds on binary and
 * Ising variables become constraints, while bounds on other variables are stored in the variable's
 * record. Errors point into the text, so the text may be freed only when no later step can need
 * it.
 */
#include "libzel/loader/read_lp.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <stdexcept>
#include <utility>

#include "libzel/constraint/factories.hpp"
#include "libzel/loader/diagnostics.hpp"
#include "libzel/loader/lp_sections.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel::loader {
namespace {

// The single-variable test must come first: only then is index 0 of the front term known to be the
// variable itself.
const VariableRecord &SingleVariableRecord(const Poly &x) {
    if (!x.IsVariable()) throw std::runtime_error("Not a single variable but a polynomial or constant");
    return x.allocator()->record(x.FrontTerm().first[0]);
}

}  // namespace

// Returns constraints only for the sides that cut into the variable's own range. For a binary
// variable, bounds 0 and 1 give an empty list, while bounds 0.5 and 1 give one GreaterEqual.
ConstraintList MakeBoundConstraints(const Poly &x, std::optional<double> lower, std::optional<double> upper) {
    const VariableRecord &record = SingleVariableRecord(x);
    const double domain_min = record.type == VariableType::Ising ? -1.0 : 0.0;
    ConstraintList list;
    const PenaltyFormulation standard = PenaltyFormulation::Default;
    if (lower && std::isnan(*lower)) throw std::invalid_argument("the lower bound must be a finite value or None");
    if (upper && std::isnan(*upper)) throw std::invalid_argument("the upper bound must be a finite value or None");
    const bool lower_cuts = lower && *lower > domain_min;
    const bool upper_cuts = upper && *upper < 1.0;
    if (lower_cuts && upper_cuts) {
        // Crossed bounds, such as 0.8 and 0.3, become two separate constraints instead of one
        // Clamp. ApplyBound returns an error before this case, so it concerns direct callers.
        if (*lower > *upper) {
            list.AppendMoved(GreaterEqual(x, *lower, "", standard));
            list.AppendMoved(LessEqual(x, *upper, "", standard));
        } else {
            list.AppendMoved(Clamp(x, lower, upper, "", standard));
        }
    } else if (lower_cuts) {
        list.AppendMoved(GreaterEqual(x, *lower, "", standard));
    } else if (upper_cuts) {
        list.AppendMoved(LessEqual(x, *upper, "", standard));
    }
    return list;
}

}  // namespace libzel::loader

namespace libzel::loader::lp {
namespace {

bool IsDomainType(VariableType type) { return type == VariableType::Binary || type == VariableType::Ising; }

// Applies one bound statement; an error is returned located, not thrown.
std::optional<Error> ApplyBound(const BoundStatement &s, VariableTable &table, ConstraintList &bound_list) {
    const Poly x = table.Variable(s.name);
    if (!x.IsVariable()) throw std::runtime_error("Not a single variable but a polynomial or constant");
    VariableRecord &record = x.allocator()->record(x.FrontTerm().first[0]);
    if (s.lower && std::isnan(*s.lower))
        return Error{Format("{} bound of the variable \"{}\" must not be NaN", "lower", s.name), s.lower_location};
    if (s.upper && std::isnan(*s.upper))
        return Error{Format("{} bound of the variable \"{}\" must not be NaN", "upper", s.name), s.upper_location};
    // This flag decides where a bound goes: for binary and Ising variables it is held back for
    // MakeBoundConstraints, otherwise it overwrites the bound in the record.
    const bool domain = IsDomainType(record.type);
    std::optional<double> held_lower;
    if (s.lower) {
        const double l = *s.lower;
        if (l == HUGE_VAL)
            return Error{Format("lower bound of the variable \"{}\" must not be inf", s.name), s.lower_location};
        // Minus infinity means no lower bound. It clears the stored one, but a binary or Ising
        // variable keeps its range and held_lower stays empty.
        if (l == -HUGE_VAL) {
            if (!domain) record.SetLowerBound(std::nullopt);
        } else if (domain) {
            held_lower = l;
        } else {
            // Written before the upper side is handled, because the check below compares the upper
            // bound with the record. For 5 <= x <= 3 it must see 5, not the earlier lower bound.
            record.SetLowerBound(l);
        }
    }
    std::optional<double> held_upper;
    if (s.upper) {
        const double u = *s.upper;
        if (u == -HUGE_VAL)
            return Error{Format("upper bound of the variable \"{}\" must not be negative inf", s.name),
                         s.upper_location};
        if (u == HUGE_VAL) {
            if (!domain) record.SetUpperBound(std::nullopt);
        } else if (!domain) {
            if (record.lower_bound && *record.lower_bound > u) {
                std::string message = Format("the upper bound ({}) should not be less than the lower bound ({})", u,
                                             *record.lower_bound);
                if (IsWithinZeroTolerance(*record.lower_bound))
                    message += "\nnote: the lower bound is set to zero by default";
                return Error{std::move(message), s.upper_location};
            }
            record.SetUpperBound(u);
        } else {
            // A statement without a lower side leaves the domain's minimum.
            const double l = held_lower.value_or(record.type == VariableType::Ising ? -1.0 : 0.0);
            // With only an upper bound of -1 on a binary variable, l is 0 and the statement is
            // rejected, since no value of the variable could meet it.
            if (l > u)
                return Error{Format("the upper bound ({}) should not be less than the lower bound ({})", u, l),
                             s.upper_location};
            held_upper = u;
        }
    }
    // Statements add up here: a second one for the same binary variable appends further
    // constraints and does not replace the first.
    if (domain) bound_list += MakeBoundConstraints(x, held_lower, held_upper);
    return std::nullopt;
}

}  // namespace

std::string LocateError(std::string_view text, const std::string &file_name, const Error &error) {
    if (error.location.empty()) return Format("{}:?:?:\n{}", file_name, error.message);
    const std::size_t p = static_cast<std::size_t>(error.location.data() - text.data());
    // The search starts before p, so a location on a newline belongs to the line it ends. At p =
    // 0, p - 1 would wrap around and search the whole text.
    const std::size_t previous = p == 0 ? std::string_view::npos : text.rfind('\n', p - 1);
    const std::size_t line_start = previous == std::string_view::npos ? 0 : previous + 1;
    std::size_t line = 1;
    for (std::size_t k = 0; k < line_start; ++k) line += text[k] == '\n';
    const std::size_t column = p - line_start + 1;
    std::size_t line_end = text.find('\n', p);
    if (line_end == std::string_view::npos) line_end = text.size();
    return Format("{}:{}:{}:\n{}\n{}\n{}{}", file_name, line, column, error.message,
                  text.substr(line_start, line_end - line_start), std::string(column - 1, ' '),
                  std::string(error.location.size(), '^'));
}

namespace {

// Whether every row is a sum of signed terms with a right-hand side that is
// not NaN: such a row is made into a constraint without any message, so the
// text is no longer needed.
bool AllRowsLinear(const std::deque<ConstraintStatement> &rows) {
    // A file without rows also passes, as all_of is true for an empty range.
    return std::all_of(rows.begin(), rows.end(), [](const ConstraintStatement &s) {
        return std::holds_alternative<Linear>(s.lhs.node) && !std::isnan(s.rhs);
    });
}

// When owned is not null, it must be the string that text views; it is emptied as soon as no
// message can quote the text. A null owned leaves the text to the caller.
ReadResult ReadLpModelOf(std::string_view text, std::string *owned, const std::string &file_name,
                         PenaltyFormulation penalty_formulation) {
    auto located = [&](const Error &error) { return Error{LocateError(text, file_name, error), error.location}; };
    NameTable names;
    Lexer lexer(text);
    lexer.names = &names;
    ParseResult parsed = ParseLpSections(lexer);
    if (Error *error = std::get_if<Error>(&parsed)) return located(*error);
    ParsedFile &file = std::get<ParsedFile>(parsed);

    VariableGenerator generator;
    // Every variable is named in the file: no more than the names read.
    generator.allocator()->Reserve(names.size());
    std::size_t name_bytes = 0;
    for (std::uint32_t k = 0; k < names.size(); ++k) name_bytes += names.name(k).size();
    generator.allocator()->ReserveNames(names.size(), name_bytes);
    VariableTable table{generator.allocator(), names, {}, {}};
    // Types have to be declared before the bounds are applied, because ApplyBound chooses its path
    // by the record's type.
    for (const VariableTypeEntry &entry : file.variable_types) {
        if (entry.section == TypeSection::Semis)
            return located(Error{"semi-conti section must be empty", file.variable_types_location});
        const bool binary = entry.section == TypeSection::Binaries;
        table.Declare(entry.name, binary ? VariableType::Binary : VariableType::Integer);
    }
    // Each part of the file is given back once read: the model grows after.
    // A fresh vector, since `= {}` would only clear and keep the capacity.
    file.variable_types = std::vector<VariableTypeEntry>();

    PolyResult objective = Evaluate(file.objective, table);
    if (Error *error = std::get_if<Error>(&objective)) return located(*error);
    file.objective = Expr{};
    Poly objective_poly = std::get<Poly>(std::move(objective));
    // Maximizing 3x is stored as minimizing -3x.
    if (file.sense == Sense::Maximize) objective_poly = -objective_poly;

    ConstraintList bound_list;
    // Bound errors quote the text, so every bound is applied before the text may be freed below.
    for (const BoundStatement &statement : file.bounds) {
        if (std::optional<Error> error = ApplyBound(statement, table, bound_list)) return located(*error);
    }
    file.bounds = std::vector<BoundStatement>();

    // Each condition is looked at while it is fresh in the cache; the model
    // is walked again for the report only when one holds such a value.
    bool nonfinite = HasNonfinite(objective_poly);
    auto holds_nonfinite = [](const Constraint &c) {
        return HasNonfinite(c.conditional().left) || HasNonfiniteBound(c.conditional());
    };
    // The names live in their table, the labels in their statements: the
    // model of a file of linear rows grows without the file beside it, and
    // without the look-up by name, since no new name can come.
    if (AllRowsLinear(file.constraints)) {
        names.Freeze();
        // Swapping with a temporary releases the buffer, where clear() would keep it. From here
        // text dangles if owned was given, so located must not be called.
        if (owned != nullptr) std::string().swap(*owned);
    }
    ConstraintList constraints;
    constraints.reserve(file.constraints.size() + bound_list.size());
    for (; !file.constraints.empty(); file.constraints.pop_front()) {
        // Popped once its constraint is made: the statements' memory serves
        // the constraints that follow.
        ConstraintStatement &s = file.constraints.front();
        PolyResult lhs = Evaluate(s.lhs, table);
        // Reached only while the text is still held: it is freed early only if every row passed
        // AllRowsLinear.
        if (Error *error = std::get_if<Error>(&lhs)) return located(*error);
        Poly left = std::get<Poly>(std::move(lhs));
        // A constraint refuses a NaN bound; say where it is.
        if (std::isnan(s.rhs))
            return located(Error{"the right-hand side of a constraint must not be NaN", s.rhs_location});
        // Equality takes no penalty formulation. A strict "<" is treated like "<=", and any
        // operator not named here becomes GreaterEqual.
        if (s.op == "=") {
            constraints.AppendMoved(EqualTo(std::move(left), s.rhs, s.label));
        } else if (s.op == "<=" || s.op == "<") {
            constraints.AppendMoved(LessEqual(std::move(left), s.rhs, s.label, penalty_formulation));
        } else {
            constraints.AppendMoved(GreaterEqual(std::move(left), s.rhs, s.label, penalty_formulation));
        }
        nonfinite = nonfinite || holds_nonfinite(*constraints.back());
    }
    // Bound constraints follow the file's own rows. They are copied in, not moved, since the next
    // line still reads bound_list.
    constraints += bound_list;
    for (const auto &c : bound_list) nonfinite = nonfinite || holds_nonfinite(*c);

    Model model(std::move(objective_poly), std::move(constraints));
    const std::string heading = Format(fmt::runtime(kReaderNonfiniteHeading), "LP");
    // The report is built without a location and without the text, which may be gone by now. If it
    // comes back empty, the model is returned as usual.
    if (std::optional<std::string> report = nonfinite ? ReportNonfiniteValues(model, heading) : std::nullopt)
        return Error{Format("{}:?:?:\n{}", file_name, *report), Location{}};
    return LoadedModel{std::move(model), std::move(generator)};
}

}  // namespace

ReadResult ReadLpModel(std::string_view text, const std::string &file_name, PenaltyFormulation penalty_formulation) {
    return ReadLpModelOf(text, nullptr, file_name, penalty_formulation);
}

// Takes the text by value so that its memory can be released while the model grows; the view and
// the pointer passed on refer to the same string.
ReadResult ReadLpModelTakingText(std::string text, const std::string &file_name,
                                 PenaltyFormulation penalty_formulation) {
    return ReadLpModelOf(text, &text, file_name, penalty_formulation);
}

}  // namespace libzel::loader::lp
