/*
 * Writes a model as QPLIB text: a header, the objective's terms grouped by degree, then constraint
 * rows, variable bounds and variable types where the problem kind calls for them. Constraints are
 * first split into linear ones, which become rows, and the others, whose weighted penalties are
 * added to the objective; in pubo mode all that are not already satisfied become penalties. The
 * text is positional, so the order of the sections and the agreement of each count with the lines
 * after it must be kept. The objective's constant is not written but returned as an offset.
 */
#include "libzel/client/toshiba/sqbm_qplib.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <map>
#include <stdexcept>

#include "libzel/client/client_base.hpp"
#include "libzel/client/request_checks.hpp"
#include "libzel/constraint/strict_bound.hpp"
#include "libzel/constraint/constraint.hpp"
#include "libzel/format.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/poly/variable_allocator.hpp"
#include "libzel/process/log.hpp"

namespace libzel::detail {
namespace {

using Op = ConditionalOperator;

// These two values stand for a missing bound, both in the header's defaults and in the unused side
// of a one-sided constraint.
constexpr double kLowest = std::numeric_limits<double>::lowest();
constexpr double kLargest = std::numeric_limits<double>::max();
constexpr const char *kTrivial =
    "No variable appears in the objective function or in the constraints. Give ToshibaSQBM2Client a model that "
    "has a variable with a coefficient that is not 0";

// Every real as %.16g writes it.
void Real(std::string &out, double value) { fmt::format_to(std::back_inserter(out), "{:.16g}", value); }

void Line(std::string &out, double value, std::string_view comment) {
    Real(out, value);
    out += comment;
    out += '\n';
}

void Count(std::string &out, std::size_t count, std::string_view comment) {
    fmt::format_to(std::back_inserter(out), "{}{}\n", count, comment);
}

// all_dropped stays true for an empty constraint list too. It turns false at the first constraint
// that is not always satisfied, whether that one ends up in linear or in penalty.
struct Split {
    std::vector<QplibLinearConstraint> linear;
    Poly penalty;
    bool all_dropped = true;
};

Split SplitConstraints(const ConstraintList &constraints, bool pubo) {
    Split split;
    for (const auto &constraint : constraints) {
        if (AlwaysSatisfied(*constraint)) continue;
        split.all_dropped = false;
        // A linear constraint is kept as a row only outside pubo mode, because the pubo text has
        // no constraint section. Its weight plays no part there, whereas a penalty carries it into
        // the objective.
        if (!pubo && constraint->conditional().left.Degree() <= 1) {
            split.linear.push_back(QplibLinearConstraint::FromConstraint(*constraint));
        } else {
            split.penalty += constraint->GetWeightedPenalty();
        }
    }
    return split;
}

// The variables of the polynomial sent and of every constraint's left-hand
// side, each once, by ascending id.
std::vector<const VariableRecord *> CollectVariables(const Poly &sent, const ConstraintList &constraints) {
    std::map<IndexType, const VariableRecord *> found;
    // emplace keeps the first record found for an id, and the map's order makes the last record
    // the one with the largest id, which MakeQplibText uses to size the problem.
    for (const VariableRecord *record : sent.GetVariables()) found.emplace(record->id, record);
    for (const auto &constraint : constraints) {
        for (const VariableRecord *record : constraint->conditional().left.GetVariables())
            found.emplace(record->id, record);
    }
    std::vector<const VariableRecord *> out;
    out.reserve(found.size());
    for (const auto &[id, record] : found) out.push_back(record);
    return out;
}

// Indices from the largest id to the smallest, 1-based, then the
// coefficient times the degree's factorial.
void TermLine(std::string &out, const Symbols &ids, double c) {
    // The table ends at degree 4, so longer terms must be refused before this is called. For
    // 3*x0*x2 the line reads "3 1 6": ids 2 and 0 become 3 and 1, and 3 is multiplied by 2!.
    static constexpr std::array<double, 5> kFactorial{1, 1, 2, 6, 24};
    for (std::size_t k = ids.size(); k-- > 0;) fmt::format_to(std::back_inserter(out), "{} ", ids[k] + 1ull);
    Real(out, c * kFactorial[ids.size()]);
    out += '\n';
}

// Writes one block of coefficients and one for each side. Constraints are numbered from 1 by their
// place in the vector, and that number links the three blocks.
void WriteQplibConstraints(std::string &out, const std::vector<QplibLinearConstraint> &linear) {
    std::size_t terms = 0;
    for (const auto &c : linear) terms += c.terms.size();
    Count(out, terms, " # number of linear terms in all constraints");
    for (std::size_t k = 0; k < linear.size(); ++k) {
        for (const auto &[id, c] : linear[k].terms) {
            fmt::format_to(std::back_inserter(out), "{} {} ", k + 1, id + 1ull);
            Real(out, c);
            out += '\n';
        }
    }
    // Both sides are listed for every constraint, even where the value equals the default, so the
    // two counts are simply the number of constraints.
    Count(out, linear.size(), " # number of non-default left-hand-sides");
    for (std::size_t k = 0; k < linear.size(); ++k) {
        fmt::format_to(std::back_inserter(out), "{} ", k + 1);
        Line(out, linear[k].lhs, "");
    }
    Count(out, linear.size(), " # number of non-default right-hand-sides");
    for (std::size_t k = 0; k < linear.size(); ++k) {
        fmt::format_to(std::back_inserter(out), "{} ", k + 1);
        Line(out, linear[k].rhs, "");
    }
}

void WriteQplibBounds(std::string &out, const std::vector<const VariableRecord *> &variables) {
    std::vector<std::pair<IndexType, double>> upper;
    std::vector<std::pair<IndexType, double>> lower;
    for (const VariableRecord *v : variables) {
        if (v->type == VariableType::Binary) {
            // The header's default bounds are the extreme doubles, so a binary variable in a mixed
            // problem needs its 1 and 0 spelled out.
            upper.emplace_back(v->id, 1.0);
            lower.emplace_back(v->id, 0.0);
        } else if (v->type == VariableType::Real) {
            // A real variable without a bound on one side is left out of that list and falls back
            // on the default, so the two lists can differ in length.
            if (v->upper_bound) upper.emplace_back(v->id, *v->upper_bound);
            if (v->lower_bound) lower.emplace_back(v->id, *v->lower_bound);
        } else {
            throw std::invalid_argument(
                "Toshiba SQBM+ Qplib format can handle binary and continuous (real) variables only");
        }
    }
    auto write = [&out](const auto &bounds, std::string_view comment) {
        Count(out, bounds.size(), comment);
        for (const auto &[id, value] : bounds) {
            fmt::format_to(std::back_inserter(out), "{} ", id + 1ull);
            Line(out, value, "");
        }
    };
    write(upper, " # number of non-default variable upper bounds");
    write(lower, " # number of non-default variable lower bounds");
}

// Lists only the binary variables, marked with 1, since the header of a mixed problem sets the
// default type to 0. Real variables need no line.
void WriteQplibVariableTypes(std::string &out, const std::vector<const VariableRecord *> &variables) {
    std::vector<IndexType> binary;
    for (const VariableRecord *v : variables) {
        if (v->type == VariableType::Binary) {
            binary.push_back(v->id);
        } else if (v->type != VariableType::Real) {
            throw std::invalid_argument(
                "Toshiba SQBM+ qplib format cannot handle variables with types except Binary and Real");
        }
    }
    if (binary.empty()) return;
    Count(out, binary.size(), " # number of non-default variable types");
    for (const IndexType id : binary) fmt::format_to(std::back_inserter(out), "{} 1\n", id + 1ull);
}

}  // namespace

QplibLinearConstraint QplibLinearConstraint::FromConstraint(const Constraint &constraint) {
    const Conditional &c = constraint.conditional();
    // Starts with both sides open, so each operator below sets only the side it limits. The
    // constant terms, summed in s, move to the other side: x0 + 2 <= 5 gives rhs 3 and leaves lhs
    // at the lowest double.
    QplibLinearConstraint out{kLowest, kLargest, {}};
    double s = 0.0;
    for (const auto &[ids, coefficient] : c.left) {
        if (ids.size() == 1) {
            out.terms.emplace_back(ids[0], coefficient);
        } else if (ids.empty()) {
            s += coefficient;
        } else {
            throw std::invalid_argument("Invalid degree of constraint poly");
        }
    }
    const double b = c.right;
    // A strict bound of an integer-valued side is sent tightened to the
    // nearest integer: a margin of 1e-10 is lost in the service's floats.
    const bool integral = IsIntegerValued(c.left);
    switch (c.op) {
        case Op::EQ: out.lhs = out.rhs = b - s; break;
        case Op::LE: out.rhs = b - s; break;
        case Op::GE: out.lhs = b - s; break;
        // The shift by s comes after the tightening, because the strict bound is worked out for
        // the whole left-hand side. For integers, x0 + x1 + 1 < 4 tightens to 3 and is sent as 2.
        case Op::LT: out.rhs = (integral ? StrictUpperBound(c.left, b) : b - 1e-10) - s; break;
        case Op::GT: out.lhs = (integral ? StrictLowerBound(c.left, b) : b + 1e-10) - s; break;
        case Op::BW:
            out.lhs = c.lower - s;
            out.rhs = b - s;
            break;
        default: throw std::runtime_error("invalid conditional operator for Toshiba SQBM+ qplib format");
    }
    return out;
}

// Checks run before any text is built, so a refused model yields no partial result. In order they
// cover a model without variables, the degree, and the number of variables.
QplibText MakeQplibText(const Poly &objective, const ConstraintList &constraints, bool pubo) {
    Split split = SplitConstraints(constraints, pubo);
    // Without folded penalties the objective is sent as it is, uncopied.
    Poly summed;
    const Poly *sent_ptr = &objective;
    if (split.penalty.size() > 0) {
        // The penalty is moved out here and must not be read from split afterwards; split.linear
        // is still needed. summed is declared outside this block because sent_ptr points to it
        // until the end.
        summed = std::move(split.penalty);
        summed += objective;
        sent_ptr = &summed;
    }
    const Poly &sent = *sent_ptr;
    const std::vector<const VariableRecord *> variables = CollectVariables(sent, constraints);
    // Both conditions are needed. If no variable exists but a constraint remains that is not
    // always satisfied, the model is not trivial and ends at the range check below with n = 0.
    if (HoldsNoVariable(sent) && split.all_dropped) throw TrivialModelError(kTrivial);

    // This limit has to be applied before the terms are counted and written, as count and
    // kFactorial have slots for degrees 0 to 4 only.
    const DegreeArray limits = pubo ? DegreeArray{4, 0, 0, 4} : DegreeArray{2, 0, 0, 2};
    if (!WithinDegrees(sent, limits)) {
        throw std::invalid_argument(
            pubo ? "the degree of the penalty polynomial is too high to solve; A quartic polynomial is required in "
                   "pubo solver API"
                 : "the degree of the penalty polynomial is too high to solve; A quadratic polynomial is required "
                   "in qplib solver API");
    }
    // The size comes from the largest id, not from how many variables are used: ids 0 and 5 alone
    // give n = 6. Variables that occur only in dropped constraints count as well.
    const std::uint64_t n = variables.empty() ? 0 : variables.back()->id + 1ull;
    if (n < 2 || n > 10000000) throw std::invalid_argument("The number of variables must be in [2, 10,000,000]");

    const bool has_real = std::any_of(variables.begin(), variables.end(),
                                      [](const VariableRecord *v) { return v->type == VariableType::Real; });
    const bool has_binary = std::any_of(variables.begin(), variables.end(),
                                        [](const VariableRecord *v) { return v->type == VariableType::Binary; });
    // B means no real variables, C no binary ones and G both. The letter also decides which
    // defaults and which closing sections are written, so header and tail must go by the same
    // value.
    const char kind = !has_real ? 'B' : (has_binary ? 'G' : 'C');
    const std::size_t m = pubo ? 0 : split.linear.size();

    QplibText out;
    std::string &text = out.text;
    fmt::format_to(std::back_inserter(text), "QPLIB_\nQ{}{}\nminimize\n", kind, m > 0 ? 'L' : 'B');
    Count(text, n, " # number of variables");
    if (!pubo) Count(text, m, " # number of constraints");
    if (m > 0) {
        Line(text, kLowest, " # default left-hand-side value");
        Line(text, kLargest, " # default right-hand-side value");
    }
    text += "0 # default value for linear coefficients in objective\n";
    if (kind == 'G') text += "0 # default variable type\n";
    if (kind != 'B') {
        Line(text, kLargest, " # default variable upper bound value");
        Line(text, kLowest, " # default variable lower bound value");
    }

    // Terms by degree, each group in the polynomial's own order: one pass
    // to count, one per group to write, no copy of the terms.
    std::array<std::size_t, 5> count{};
    for (const auto &[ids, c] : sent) {
        if (ids.empty()) {
            // The caller has to add this constant back to get the model's own objective value. It
            // includes constants brought in by penalties.
            out.offset += c;
        } else {
            ++count[ids.size()];
        }
    }
    auto write_degree = [&](std::size_t degree) {
        for (const auto &[ids, c] : sent) {
            if (ids.size() == degree) TermLine(text, ids, c);
        }
    };
    text.reserve(text.size() + 32 * sent.size());
    if (count[2] == 0) {
        Log(LogLevel::warning,
            "Cannot send requests with no quadratic terms in the QPLIB format; an auxiliary zero-coefficient "
            "quadratic term added");
        // The added term has coefficient 0, so the objective keeps its value, and its index 1 is
        // valid because n is at least 2.
        text += "1 # number of quadratic terms in objective\n1 1 0\n";
    } else {
        Count(text, count[2], " # number of quadratic terms in objective");
        write_degree(2);
    }
    if (pubo) {
        // Cubic and quartic terms share one count and one section, cubic first; the number of
        // indices on a line tells them apart.
        const std::size_t k = count[3] + count[4];
        if (k == 0) {
            Log(LogLevel::warning,
                "Cannot send requests with no PUBO terms in the QPLIB format; an auxiliary zero-coefficient quartic "
                "term added");
            text += "1 # number of pubo terms in objective\n1 1 1 1 0\n";
        } else {
            Count(text, k, " # number of pubo terms in objective");
            write_degree(3);
            write_degree(4);
        }
    }
    Count(text, count[1], " # number of non-default linear coefficients in objective");
    write_degree(1);

    // These closing sections depend on the same m and kind as the header lines above. A purely
    // binary problem gets neither bounds nor types.
    if (m > 0) WriteQplibConstraints(text, split.linear);
    if (kind != 'B') WriteQplibBounds(text, variables);
    if (kind == 'G') WriteQplibVariableTypes(text, variables);
    return out;
}

}  // namespace libzel::detail
