/*
 * Writes a model as LP text: the objective, one or two rows per constraint, variable bounds, the
 * lists of binary and integer variables, and the closing line. The callback given to SaveModelFile
 * runs the LP checks first and passes the variables they return on to the text writer. Expressions
 * go token by token through an LpLineWriter, which breaks lines between tokens to respect a length
 * limit. The bounds go straight to the same stream, so the line writer must hold no pending text
 * when they start. A constant on a constraint's left side is subtracted from the row's bound
 * instead of being printed.
 */
#include "libzel/loader/write_lp.hpp"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "libzel/format.hpp"
#include "libzel/loader/diagnostics.hpp"
#include "libzel/loader/model_files.hpp"
#include "libzel/model/model.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel::loader {
namespace {

std::string Number(double v) { return Format("{}", v); }

// Linear terms first, then quadratic, the constant last; ids decide within
// a degree.
bool TermBefore(const Poly::Term &a, const Poly::Term &b) {
    // An empty monomial has size 0, so the unsigned subtraction wraps to the largest 64-bit value
    // and puts the constant behind the linear (0) and quadratic (1) terms.
    const std::uint64_t da = std::uint64_t{a.first.size()} - 1, db = std::uint64_t{b.first.size()} - 1;
    if (da != db) return da < db;
    return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end());
}

// Writes only a minus sign; a plus between terms is the caller's job, so the first term of an
// expression gets none. A coefficient of -0.5 comes out as "- 0.5 x".
void WriteLinearTerm(LpLineWriter &w, const VariableAllocator &names, const Poly::Term &term) {
    if (term.second < 0) {
        w.Write("-");
        w.Space();
    }
    w.Write(Number(std::fabs(term.second)));
    w.Space();
    w.Write(names.GetName(term.first[0]));
}

void WriteQuadraticTerm(LpLineWriter &w, const VariableAllocator &names, const Poly::Term &term, double scale) {
    const double c = term.second * scale;
    if (c < 0) {
        w.Write("-");
        w.Space();
    }
    w.Write(Number(std::fabs(c)));
    w.Space();
    w.Write(names.GetName(term.first[0]));
    w.Space();
    w.Write("*");
    w.Space();
    w.Write(names.GetName(term.first[1]));
}

// One output line of a constraint; the suffix follows the label directly and brings the colon with
// it.
struct Row {
    std::string_view suffix;
    std::string_view op;
    double value;
};

}  // namespace

void LpLineWriter::Emit(std::string_view line) {
    out_ << line << '\n';
}

// A token is not split: one that would pass the limit starts a new line after the text before it
// is emitted. line_ and length_ must change together, since the length decides where the next
// break falls.
void LpLineWriter::Write(std::string_view text) {
    const std::int64_t m = length_ + static_cast<std::int64_t>(text.size());
    if (m <= max_length_) {
        line_.append(text);
        length_ = m;
        return;
    }
    Emit(std::string_view(line_).substr(0, static_cast<std::size_t>(length_)));
    line_.assign(text);
    length_ = static_cast<std::int64_t>(text.size());
    // A token that is too long even for an empty line gets a line to itself, and the next token
    // starts afresh.
    if (length_ > max_length_) {
        Emit(line_);
        line_.clear();
        length_ = 0;
    }
}

void LpLineWriter::Space() {
    // On a full line the space turns into the line break itself, so the limit still holds.
    if (length_ < max_length_) {
        line_ += ' ';
        ++length_;
        return;
    }
    Emit(line_);
    line_.clear();
    length_ = 0;
}

void LpLineWriter::EndLine() {
    Emit(std::string_view(line_).substr(0, static_cast<std::size_t>(length_)));
    line_.clear();
    length_ = 0;
}

void WriteLpExpression(LpLineWriter &w, const Poly &poly, bool is_objective) {
    if (poly.size() == 0) {
        w.Write("0");
        return;
    }
    // A constraint prints 0 because its constant is subtracted from the row's bound, yet the row
    // still needs an expression before the operator.
    if (poly.size() == 1 && poly.FrontTerm().first.empty()) {
        w.Write(is_objective ? Number(poly.GetConstantTerm()) : "0");
        return;
    }
    std::vector<Poly::Term> terms(poly.begin(), poly.end());
    std::sort(terms.begin(), terms.end(), TermBefore);
    const VariableAllocator &names = *poly.allocator();
    std::size_t k = 0;
    const bool starts_linear = terms.front().first.size() == 1;
    if (starts_linear) WriteLinearTerm(w, names, terms[k++]);
    // The objective's quadratic group is printed as [ ... ] / 2, so its coefficients are doubled
    // to cancel the division: 1.5 a - 0.5 b + 1.25 a b + 3.5 becomes "1.5 a - 0.5 b + [ 2.5 a * b
    // ] / 2 + 3.5".
    const double scale = is_objective ? 2.0 : 1.0;
    while (k < terms.size()) {
        const Poly::Term &term = terms[k];
        if (term.first.size() == 1) {
            w.Space();
            if (term.second > 0) {
                w.Write("+");
                w.Space();
            }
            WriteLinearTerm(w, names, term);
            ++k;
        } else if (term.first.size() == 2) {
            if (starts_linear) {
                w.Space();
                w.Write("+");
            }
            w.Space();
            w.Write("[");
            w.Space();
            WriteQuadraticTerm(w, names, terms[k++], scale);
            // Sorting has made the quadratic terms adjacent, so one bracket takes them all and k
            // ends at the constant or past the last term.
            for (; k < terms.size() && terms[k].first.size() == 2; ++k) {
                w.Space();
                if (terms[k].second > 0) {
                    w.Write("+");
                    w.Space();
                }
                WriteQuadraticTerm(w, names, terms[k], scale);
            }
            w.Space();
            w.Write("]");
            // Only a constant can follow the bracket, and a constraint's constant belongs to its
            // right side.
            if (!is_objective) return;
            w.Space();
            w.Write("/");
            w.Space();
            w.Write("2");
        } else {
            if (!is_objective) return;
            w.Space();
            w.Write(term.second > 0 ? "+" : "-");
            w.Space();
            w.Write(Number(std::fabs(term.second)));
            return;
        }
    }
}

namespace {

void WriteLpText(const Model &model, const std::vector<ModelVariable> &variables, std::ostream &out) {
    LpLineWriter w(out);
    auto line = [&w](std::string_view text) {
        w.Write(text);
        w.EndLine();
    };
    line("Minimize");
    WriteLpExpression(w, *model.objective(), true);
    w.EndLine();
    line("Subject To");
    for (const auto &constraint : model.constraints()) {
        const Conditional &cond = constraint->conditional();
        // Moved to the right side of each row: x + 2 <= 4.5 is written with the bound 2.5.
        const double c = cond.left.GetConstantTerm();
        std::vector<Row> rows;
        switch (cond.op) {
            case ConditionalOperator::EQ: rows.push_back({":", "=", cond.right - c}); break;
            case ConditionalOperator::LE: rows.push_back({":", "<=", cond.right - c}); break;
            case ConditionalOperator::GE: rows.push_back({":", ">=", cond.right - c}); break;
            case ConditionalOperator::LT:
                // The constant is handed over together with the unmoved right side, so it is not
                // subtracted here as well.
                rows.push_back({":", "<=", StrictUpperValue(cond.left, cond.right, c)});
                break;
            case ConditionalOperator::GT:
                rows.push_back({":", ">=", StrictLowerValue(cond.left, cond.right, c)});
                break;
            case ConditionalOperator::BW:
                // A two-sided constraint becomes two rows over the same expression; the suffixes
                // keep their labels distinct.
                rows.push_back({"_l:", ">=", cond.lower - c});
                rows.push_back({"_r:", "<=", cond.right - c});
                break;
        }
        for (const Row &row : rows) {
            // Without a label the suffix is dropped too, since a colon needs a name before it.
            if (!constraint->label().empty()) {
                w.Write(constraint->label());
                w.Write(row.suffix);
                w.Space();
            }
            WriteLpExpression(w, cond.left, false);
            w.Space();
            w.Write(row.op);
            w.Space();
            w.Write(Number(row.value));
            w.EndLine();
        }
    }
    line("Bounds");
    for (const ModelVariable &v : variables) {
        const VariableRecord &r = v.allocator->record(v.id);
        const std::string name = v.allocator->GetName(v.id);
        // A binary variable gets 0 and 1 whatever bounds its record holds.
        if (r.type == VariableType::Binary) {
            out << Format("0 <= {} <= 1", name) << '\n';
        } else if (r.lower_bound && r.upper_bound) {
            out << Format("{} <= {} <= {}", *r.lower_bound, name, *r.upper_bound) << '\n';
        } else if (r.lower_bound) {
            out << Format("{} >= {}", name, *r.lower_bound) << '\n';
        } else if (r.upper_bound) {
            // LP readers assume a lower bound of 0 when none is given, so its absence has to be
            // spelled out, as -inf here and as free below.
            out << Format("-inf <= {} <= {}", name, *r.upper_bound) << '\n';
        } else {
            out << Format("{} free", name) << '\n';
        }
    }
    for (const auto &[heading, type] : {std::pair{"Binaries", VariableType::Binary},
                                        std::pair{"Generals", VariableType::Integer}}) {
        line(heading);
        bool any = false;
        for (const ModelVariable &v : variables) {
            if (v.allocator->record(v.id).type != type) continue;
            if (any) w.Space();
            w.Write(v.allocator->GetName(v.id));
            any = true;
        }
        // An empty list must not end a line, or a blank one would follow the heading.
        if (any) w.EndLine();
    }
    line("End");
}

}  // namespace

void WriteLp(const Model &model, const std::filesystem::path &path, bool allow_constant) {
    SaveModelFile(path, [&](SaveWarnings &warnings, ModelText &text) {
        WriteLpText(model, RunLpChecks(model, allow_constant, warnings), text.out());
    });
}

}  // namespace libzel::loader
