/*
 * Writes a model in the QPLIB text format, section by section in a fixed order. WriteQplib first
 * derives what the sections share: polynomials split by degree, the kinds of variable present, and
 * constraint bounds with the left side's constant moved over. From these it forms the three-letter
 * problem type, which goes hand in hand with the choice of sections, so the letters and the
 * section conditions must change together. Lists give their entry count before the entries, so the
 * writers count or collect before they print. Variables and constraints are numbered from 1 in the
 * output, while ids and positions in the code start at 0.
 */
#include "libzel/loader/write_qplib.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "libzel/format.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel::loader::qplib {
namespace {

// Must agree with the infinity value written ahead of the constraint bounds. The default bounds of
// -2.0e+20 and 2.0e+20 lie beyond it, so an item without an entry reads as unbounded.
constexpr double kInfinity = 1e20;

// Compares ids only, which is enough because the terms have already been separated by degree.
bool IdsBefore(const Poly::Term &a, const Poly::Term &b) {
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end());
}

void Banner(std::ostream &out, std::string_view title) {
    // The rule is as long as the title: "bounds" gets six dashes.
    const std::string rule = "! " + std::string(title.size(), '-');
    out << rule << '\n' << "! " << title << '\n' << rule << '\n' << '\n';
}

std::string Number(double v) { return Format("{}", v); }

// A constraint's bounds after the left side's constant is subtracted: x + 2 <= 4.5 is held with
// right = 2.5. The lower value has a meaning only for BW.
struct Moved {
    ConditionalOperator op;
    double lower;
    double right;
};

// A missing side gets no entry in the bound list, so that list's default applies.
struct Side {
    std::optional<double> lower, upper;
};

Side SidesOf(const Conditional &c, const Moved &m) {
    switch (m.op) {
        case ConditionalOperator::EQ: return {m.right, m.right};
        case ConditionalOperator::LE: return {std::nullopt, m.right};
        case ConditionalOperator::GE: return {m.right, std::nullopt};
        case ConditionalOperator::LT:
            // Takes the original right side, not m.right: the constant is an argument of its own
            // here, and m.right would bring it in a second time.
            return {std::nullopt, StrictUpperValue(c.left, c.right, c.left.GetConstantTerm())};
        case ConditionalOperator::GT:
            return {StrictLowerValue(c.left, c.right, c.left.GetConstantTerm()), std::nullopt};
        case ConditionalOperator::BW: return {m.lower, m.right};
    }
    return {};
}

}  // namespace

// Sorting after the split makes the entry order depend on the ids, not on the order in which the
// polynomial yields its terms. The last branch takes whatever is neither constant nor linear, and
// the writers read exactly two ids from it, so the polynomial must not go above degree two.
QuadraticParts SplitByDegree(const Poly &poly) {
    QuadraticParts parts;
    for (const Poly::Term &term : poly) {
        if (term.first.empty()) {
            parts.constant = term.second;
        } else if (term.first.size() == 1) {
            parts.linear.push_back(term);
        } else {
            parts.quadratic.push_back(term);
        }
    }
    std::sort(parts.linear.begin(), parts.linear.end(), IdsBefore);
    std::sort(parts.quadratic.begin(), parts.quadratic.end(), IdsBefore);
    return parts;
}

void WriteVariableBounds(std::ostream &out, const std::vector<ModelVariable> &variables) {
    Banner(out, "bounds");
    // Runs once per side, with a lambda that picks the bound from the record. Counting and
    // printing use the same test, so the count matches the lines: lower bounds 1.5 for id 0 and
    // -4.5 for id 2, with none for id 1, give the count 2, then "1 1.5" and "3 -4.5".
    auto block = [&](std::string_view heading, std::string_view default_value, auto bound) {
        std::size_t count = 0;
        for (const ModelVariable &v : variables) count += bound(v.allocator->record(v.id)).has_value();
        out << heading << '\n' << default_value << '\n' << count << '\n';
        for (const ModelVariable &v : variables) {
            if (const std::optional<double> b = bound(v.allocator->record(v.id)))
                out << v.id + 1 << ' ' << Number(*b) << '\n';
        }
        out << '\n';
    };
    block("# lower bounds", "-2.0e+20", [](const VariableRecord &r) { return r.lower_bound; });
    block("# upper bounds", "2.0e+20", [](const VariableRecord &r) { return r.upper_bound; });
}

namespace {

// The kinds of variable present decide the variable letter of the type.
struct VariableKinds {
    bool binary = false, integer = false, real = false;

    explicit VariableKinds(const std::vector<ModelVariable> &variables) {
        for (const ModelVariable &v : variables) {
            const VariableType t = v.allocator->record(v.id).type;
            binary |= t == VariableType::Binary;
            integer |= t == VariableType::Integer;
            real |= t == VariableType::Real;
        }
    }
    char Letter() const {
        if (binary && !integer && !real) return 'B';
        if (integer && !real) return 'I';
        if (real && !binary && !integer) return 'C';
        if (binary && real && !integer) return 'M';
        return 'G';
    }
};

// Each constraint's side split by degree, and its bounds moved by the
// side's constant.
struct ConstraintParts {
    // sides[k] and moved[k] belong to the same constraint k, which the writers print as number k +
    // 1, so both must be filled in step.
    std::vector<QuadraticParts> sides;
    std::vector<Moved> moved;
    // Set as soon as one constraint has a quadratic term; it decides both the constraint letter
    // and whether the quadratic list is written.
    bool quadratic = false;

    explicit ConstraintParts(const ConstraintList &constraints) {
        sides.reserve(constraints.size());
        moved.reserve(constraints.size());
        for (const auto &c : constraints) {
            const Conditional &cond = c->conditional();
            sides.push_back(SplitByDegree(cond.left));
            quadratic |= !sides.back().quadratic.empty();
            const double constant = sides.back().constant;
            moved.push_back({cond.op, cond.op == ConditionalOperator::BW ? cond.lower - constant : cond.lower,
                             cond.right - constant});
        }
    }
};

// The larger index first; every quadratic value doubled.
void WriteQuadraticEntry(std::ostream &out, const Poly::Term &t) {
    // The larger index comes first only while a monomial holds its ids in ascending order: ids 0
    // and 2 are written as "3 1".
    out << t.first[1] + 1 << ' ' << t.first[0] + 1 << ' ' << Number(2 * t.second);
}

void WriteProblemInformation(std::ostream &out, std::string_view type, std::uint64_t n, std::size_t m) {
    Banner(out, "problem information");
    out << "# problem name\nVantrel\n\n";
    out << "# problem type\n" << type << "\n\n";
    out << "# problem sense\nminimize\n\n";
    out << "# number of variables\n" << n << "\n\n";
    // Left out when there are no constraints, in step with the type letter N.
    if (m > 0) out << "# number of constraints\n" << m << "\n\n";
}

void WriteObjective(std::ostream &out, const QuadraticParts &objective) {
    Banner(out, "objective function");
    // Present exactly when the first type letter is Q, so the type tells a reader whether to
    // expect this list.
    if (!objective.quadratic.empty()) {
        out << "# quadratic terms\n" << objective.quadratic.size() << '\n';
        for (const Poly::Term &t : objective.quadratic) {
            WriteQuadraticEntry(out, t);
            out << '\n';
        }
        out << '\n';
    }
    // The 0 is the default coefficient, so only variables that occur in the linear part are
    // listed. The list stays even when its count is 0.
    out << "# linear terms\n0\n" << objective.linear.size() << '\n';
    for (const Poly::Term &t : objective.linear) out << t.first[0] + 1 << ' ' << Number(t.second) << '\n';
    out << '\n';
    out << "# constant\n" << Number(objective.constant) << "\n\n";
}

void WriteConstraintTerms(std::ostream &out, const ConstraintParts &parts) {
    Banner(out, "constraints");
    // Entries of all constraints share one list under one total, which is why each line starts
    // with its constraint number. A constraint without quadratic terms simply adds no lines.
    if (parts.quadratic) {
        std::size_t total = 0;
        for (const QuadraticParts &p : parts.sides) total += p.quadratic.size();
        out << "# quadratic terms\n" << total << '\n';
        for (std::size_t k = 0; k < parts.sides.size(); ++k) {
            for (const Poly::Term &t : parts.sides[k].quadratic) {
                out << k + 1 << ' ';
                WriteQuadraticEntry(out, t);
                out << '\n';
            }
        }
        out << '\n';
    }
    // A side's constant does not appear among the terms, because it has been moved into the
    // bounds.
    if (!parts.sides.empty()) {
        std::size_t total = 0;
        for (const QuadraticParts &p : parts.sides) total += p.linear.size();
        out << "# linear terms\n" << total << '\n';
        for (std::size_t k = 0; k < parts.sides.size(); ++k) {
            for (const Poly::Term &t : parts.sides[k].linear)
                out << k + 1 << ' ' << t.first[0] + 1 << ' ' << Number(t.second) << '\n';
        }
        out << '\n';
    }
}

void WarnWideConstraintBounds(const std::vector<Moved> &moved, ModelText &text) {
    std::size_t wide = 0;
    for (const Moved &m : moved) {
        // A BW constraint counts once even when both of its bounds are too wide. The shifted
        // bounds are tested, so a huge constant on the left side can trigger the warning too.
        wide += std::fabs(m.right) >= kInfinity || (m.op == ConditionalOperator::BW && std::fabs(m.lower) >= kInfinity);
    }
    if (wide > 0)
        text.Warn(Format("{} constraint(s) have a bound whose absolute value reaches {:g}, which QPLIB reads as infinity. "
                    "Reading this file back drops the bound, or fails when the sign of the bound makes the "
                    "constraint impossible to satisfy. Narrow the bound, or drop the constraint",
                    wide, kInfinity));
}

void WriteConstraintBounds(std::ostream &out, const ConstraintList &constraints, const std::vector<Moved> &moved) {
    // Written even without constraints, because variable bounds later in the file are read against
    // it as well.
    out << "# infinity value\n1.0e+20\n\n";
    if (constraints.empty()) return;
    std::vector<Side> sides;
    sides.reserve(constraints.size());
    for (std::size_t k = 0; k < constraints.size(); ++k)
        sides.push_back(SidesOf(constraints[k]->conditional(), moved[k]));
    auto block = [&](std::string_view heading, std::string_view default_value, bool lower) {
        std::size_t count = 0;
        // An EQ constraint has both sides and is listed in both blocks: x + 2 = 4.5 as the first
        // constraint gives "1 2.5" in each.
        for (const Side &s : sides) count += (lower ? s.lower : s.upper).has_value();
        out << heading << '\n' << default_value << '\n' << count << '\n';
        for (std::size_t k = 0; k < sides.size(); ++k) {
            if (const std::optional<double> v = lower ? sides[k].lower : sides[k].upper)
                out << k + 1 << ' ' << Number(*v) << '\n';
        }
        out << '\n';
    };
    block("# lower bounds", "-2.0e+20", true);
    block("# upper bounds", "2.0e+20", false);
}

void WarnWideVariableBounds(const std::vector<ModelVariable> &variables, ModelText &text) {
    std::size_t wide = 0;
    for (const ModelVariable &v : variables) {
        const VariableRecord &r = v.allocator->record(v.id);
        // The logical or counts a variable once even when both bounds are too wide; a missing
        // bound is not counted.
        wide += (r.lower_bound && std::fabs(*r.lower_bound) >= kInfinity) ||
                (r.upper_bound && std::fabs(*r.upper_bound) >= kInfinity);
    }
    if (wide > 0)
        text.Warn(Format("{} variable(s) have a bound whose absolute value reaches {:g}, which QPLIB reads as infinity. "
                    "Reading this file back drops the bound, or fails when the bound is a lower bound. Narrow the "
                    "bound, or drop it and write no bound at all",
                    wide, kInfinity));
}

// Integer problems that hold Binary variables give those the bounds [0, 1].
void WriteIntegerAndBinaryBounds(std::ostream &out, const std::vector<ModelVariable> &variables) {
    Banner(out, "bounds for integer and binary problem");
    auto block = [&](std::string_view heading, std::string_view default_value, bool lower) {
        // Collected first because the count is printed ahead of the entries. A binary variable
        // adds a line to both blocks, 0 below and 1 above, whatever bounds its record holds; the
        // others add one only where a bound exists.
        std::vector<std::pair<std::uint64_t, double>> lines;
        for (const ModelVariable &v : variables) {
            const VariableRecord &r = v.allocator->record(v.id);
            if (r.type == VariableType::Binary) {
                lines.emplace_back(v.id + 1, lower ? 0.0 : 1.0);
            } else if (const std::optional<double> b = lower ? r.lower_bound : r.upper_bound) {
                lines.emplace_back(v.id + 1, *b);
            }
        }
        out << heading << '\n' << default_value << '\n' << lines.size() << '\n';
        for (const auto &[i, b] : lines) out << i << ' ' << Number(b) << '\n';
        out << '\n';
    };
    block("# lower bounds", "-2.0e+20", true);
    block("# upper bounds", "2.0e+20", false);
}

void WriteVariableTypes(std::ostream &out, const std::vector<ModelVariable> &variables) {
    Banner(out, "variable types");
    std::size_t count = 0;
    for (const ModelVariable &v : variables) count += v.allocator->record(v.id).type != VariableType::Real;
    // The default 0 stands for real, so only integer (1) and binary (2) variables are listed. Ids
    // missing from the list of variables fall to the default too.
    out << "# variable types\n0\n" << count << '\n';
    for (const ModelVariable &v : variables) {
        const VariableType t = v.allocator->record(v.id).type;
        if (t != VariableType::Real) out << v.id + 1 << ' ' << (t == VariableType::Binary ? 2 : 1) << '\n';
    }
    out << '\n';
}

void WriteStartingPoints(std::ostream &out, bool has_constraints) {
    Banner(out, "starting points");
    // Each block is a default of 0 and a count of 0, so no single entry follows. The multiplier
    // block depends on there being constraints to multiply.
    out << "# starting point for variables\n0\n0\n\n";
    if (has_constraints) out << "# starting point for Lagrange multipliers\n0\n0\n\n";
    out << "# starting point for dual variables\n0\n0\n\n";
}

void WriteNames(std::ostream &out, const std::vector<ModelVariable> &variables, const ConstraintList &constraints) {
    Banner(out, "variable and constraint names");
    // Unnamed variables and constraints are left out of the count and the list alike. Numbers
    // still come from ids and positions, so a gap does not shift the entries after it.
    std::size_t named = 0;
    for (const ModelVariable &v : variables) named += !v.allocator->GetName(v.id).empty();
    out << "# variable names\n" << named << '\n';
    for (const ModelVariable &v : variables) {
        const std::string name = v.allocator->GetName(v.id);
        if (!name.empty()) out << v.id + 1 << ' ' << name << '\n';
    }
    out << '\n';
    std::size_t labelled = 0;
    for (const auto &c : constraints) labelled += !c->label().empty();
    out << "# constraint names\n" << labelled << '\n';
    for (std::size_t k = 0; k < constraints.size(); ++k) {
        if (!constraints[k]->label().empty()) out << k + 1 << ' ' << constraints[k]->label() << '\n';
    }
}

}  // namespace

// Sections in file order; each warning comes where its section is written,
// so a warning raised as an error leaves the records before it in the file.
void WriteQplib(const Model &model, const std::vector<ModelVariable> &variables, const ConstraintList &constraints,
                ModelText &text) {
    std::ostream &out = text.out();
    const QuadraticParts objective = SplitByDegree(*model.objective());
    const VariableKinds kinds(variables);
    const char variable_letter = kinds.Letter();
    const ConstraintParts parts(constraints);
    // N means no constraints; a single quadratic constraint is enough to make the whole set Q.
    const char constraint_letter = constraints.empty() ? 'N' : parts.quadratic ? 'Q' : 'L';
    // The last id plus one, not the length of the list: ids 0 and 4 give 5, so the entry "5 ..."
    // stays within the stated number. This needs the list to end with its highest id. Widening
    // before the addition keeps the largest id from wrapping to 0.
    const std::uint64_t n = variables.empty() ? 0 : std::uint64_t{variables.back().id} + 1;
    // The letters stand for objective, variables and constraints, in that order. The array has no
    // terminating zero, so its length is passed along explicitly.
    const char type[] = {objective.quadratic.empty() ? 'L' : 'Q', variable_letter, constraint_letter};

    WriteProblemInformation(out, std::string_view(type, 3), n, constraints.size());
    WriteObjective(out, objective);
    WriteConstraintTerms(out, parts);
    WarnWideConstraintBounds(parts.moved, text);
    WriteConstraintBounds(out, constraints, parts.moved);
    WarnWideVariableBounds(variables, text);
    if (variable_letter == 'I' && kinds.binary) {
        WriteIntegerAndBinaryBounds(out, variables);
    } else if (variable_letter != 'B') {
        WriteVariableBounds(out, variables);
    }
    if (variable_letter == 'M' || variable_letter == 'G') WriteVariableTypes(out, variables);
    WriteStartingPoints(out, !constraints.empty());
    WriteNames(out, variables, constraints);
}

}  // namespace libzel::loader::qplib
