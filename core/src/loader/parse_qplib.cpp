#include "libzel/loader/parse_qplib.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "libzel/constraint/factories.hpp"
#include "libzel/loader/diagnostics.hpp"
#include "libzel/loader/lp_expression.hpp"
#include "libzel/loader/read_lp.hpp"
#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/poly/poly_builder.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel::loader::qplib {
namespace {

enum class ProblemSense { Maximize = 0, Minimize = 1 };

// Counts come from the file: storage grows as entries arrive instead of
// trusting a count that may be huge.
constexpr std::uint64_t kMaxReserve = 1 << 16;

std::uint64_t ReserveFor(std::uint64_t count) { return std::min(count, kMaxReserve); }

[[noreturn]] void CannotRead(const std::string &line) {
    throw std::runtime_error("Cannot read a finite number from the line \"" + line + "\"");
}

[[noreturn]] void InvalidIndex(std::uint64_t index) {
    throw std::runtime_error("Invalid index " + std::to_string(index));
}

class LineReader {
  public:
    explicit LineReader(std::istream &in) : in_(in) {}

    // The next line that is neither blank nor a comment.
    const std::string &NextDataLine() {
        while (std::getline(in_, line_)) {
            const std::size_t first = line_.find_first_not_of(" \t");
            if (first == std::string::npos) continue;
            const char c = line_[first];
            if (c == '!' || c == '#' || c == '%') continue;
            return line_;
        }
        throw std::runtime_error("File unexpectedly ended");
    }

    // A stream over the next data line; `values` turns every d and D into e.
    std::istringstream Fields(bool values) {
        NextDataLine();
        if (values) std::replace_if(line_.begin(), line_.end(), [](char c) { return c == 'd' || c == 'D'; }, 'e');
        return std::istringstream(line_);
    }

    const std::string &line() const noexcept { return line_; }

    // An unsigned field; a minus sign is refused rather than wrapped.
    template <typename T>
    T Unsigned(std::istringstream &s) {
        s >> std::ws;
        if (s.peek() == '-') CannotRead(line_);
        T v{};
        if (!(s >> v)) CannotRead(line_);
        return v;
    }

    std::int32_t Signed(std::istringstream &s) {
        std::int32_t v{};
        if (!(s >> v)) CannotRead(line_);
        return v;
    }

    std::string Word(std::istringstream &s) {
        std::string w;
        if (!(s >> w)) CannotRead(line_);
        return w;
    }

    double Value(std::istringstream &s) {
        if (PeekWordIs(s, "inf")) {
            s >> line_scratch_;
            return HUGE_VAL;
        }
        if (PeekWordIs(s, "-inf")) {
            s >> line_scratch_;
            return -HUGE_VAL;
        }
        double v = 0.0;
        if (!(s >> v)) {
            // An overflowing literal arrives as the largest double with the
            // failure flag: it stands for the infinity of its sign.
            if (std::fabs(v) >= std::numeric_limits<double>::max()) {
                s.clear();
                return v > 0 ? HUGE_VAL : -HUGE_VAL;
            }
            CannotRead(line_);
        }
        return v;
    }

    std::string ReadWord() {
        std::istringstream s = Fields(false);
        return Word(s);
    }
    std::uint64_t ReadCount() {
        std::istringstream s = Fields(false);
        return Unsigned<std::uint64_t>(s);
    }
    double ReadValue() {
        std::istringstream s = Fields(true);
        return Value(s);
    }
    template <typename Index>
    std::pair<Index, double> ReadIndexValue() {
        std::istringstream s = Fields(true);
        const Index i = Unsigned<Index>(s);
        return {i, Value(s)};
    }

  private:
    static bool PeekWordIs(std::istringstream &s, std::string_view text) {
        const auto position = s.tellg();
        std::string word;
        s >> word;
        s.clear();
        s.seekg(position);
        return word == text;
    }

    std::istream &in_;
    std::string line_;
    std::string line_scratch_;
};

struct ObjectiveData {
    std::vector<std::uint32_t> i, j;
    std::vector<double> v;
    std::vector<double> linear;
    double constant = 0.0;
};

struct ConstraintData {
    std::vector<std::uint64_t> qk;
    std::vector<std::uint32_t> qi, qj;
    std::vector<double> qv;
    std::vector<std::uint64_t> lk;
    std::vector<std::uint32_t> li;
    std::vector<double> lv;
};

struct ConstraintBounds {
    std::unordered_map<std::uint64_t, double> upper;
    double default_upper = 0.0;
    std::unordered_map<std::uint64_t, double> lower;
    double default_lower = 0.0;
    double infinity = 0.0;
};

VariableType TypeOfCode(std::int32_t code) {
    switch (code) {
        case 0: return VariableType::Real;
        case 1: return VariableType::Integer;
        case 2: return VariableType::Binary;
        default: throw std::runtime_error(Format("invalid number `{}` for variable type", code));
    }
}

Poly MakeObjective(const std::vector<Poly> &x, const ObjectiveData &data, bool has_quadratic, ProblemSense sense,
                   IndexType n) {
    const double sign = sense == ProblemSense::Maximize ? -1.0 : 1.0;
    const std::uint64_t q = has_quadratic ? data.v.size() : 0;
    PolyBuilder builder(n == 0 ? nullptr : x.front().allocator(), std::uint64_t{n} + q + 1);
    auto id = [&x](std::uint32_t i) { return x[i - 1].FrontTerm().first[0]; };
    for (std::size_t k = 0; k < data.v.size(); ++k) {
        const double c = sign * data.v[k] * 0.5;
        if (std::fabs(c) <= kZeroTolerance) continue;
        builder.AddQuadraticTerm(id(data.i[k]), id(data.j[k]), c);
    }
    for (IndexType i = 1; i <= n; ++i) {
        const double c = sign * data.linear[i - 1];
        if (std::fabs(c) <= kZeroTolerance) continue;
        builder.AddLinearTerm(id(i), c);
    }
    const double constant = sign * data.constant;
    if (std::fabs(constant) > kZeroTolerance) builder.AddConstant(constant);
    return builder.Build();
}

}  // namespace

std::pair<Model, VariableGenerator> ParseQplib(std::istream &in, PenaltyFormulation penalty_formulation) {
    LineReader reader(in);
    reader.ReadWord();
    std::string type = reader.ReadWord();
    if (type.size() != 3) throw std::runtime_error("Invalid problem type");
    for (char &c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char objective_letter = type[0], variable_letter = type[1];
    char constraint_letter = type[2];
    if (std::string_view("CDLQ").find(objective_letter) == std::string_view::npos ||
        std::string_view("BCGIM").find(variable_letter) == std::string_view::npos ||
        std::string_view("BCDLNQ").find(constraint_letter) == std::string_view::npos)
        throw std::runtime_error("Invalid problem type");
    if (constraint_letter == 'B') constraint_letter = 'N';
    if (constraint_letter == 'C' || constraint_letter == 'D') constraint_letter = 'Q';

    std::string sense_word = reader.ReadWord();
    for (char &c : sense_word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ProblemSense sense;
    if (sense_word == "minimize") {
        sense = ProblemSense::Minimize;
    } else if (sense_word == "maximize") {
        sense = ProblemSense::Maximize;
    } else {
        throw std::runtime_error("Invalid problem sense");
    }

    std::uint32_t n = 0;
    {
        std::istringstream s = reader.Fields(false);
        n = reader.Unsigned<std::uint32_t>(s);
    }
    const bool has_constraints = constraint_letter != 'N';
    const std::uint64_t m = has_constraints ? reader.ReadCount() : 0;
    auto check_variable = [n](std::uint64_t i) {
        if (i == 0 || i > n) InvalidIndex(i);
    };
    auto check_constraint = [m](std::uint64_t k) {
        if (k == 0 || k > m) InvalidIndex(k);
    };

    ObjectiveData objective;
    const bool has_quadratic_objective = objective_letter != 'L';
    if (has_quadratic_objective) {
        const std::uint64_t q = reader.ReadCount();
        objective.i.reserve(ReserveFor(q));
        objective.j.reserve(ReserveFor(q));
        objective.v.reserve(ReserveFor(q));
        for (std::uint64_t e = 0; e < q; ++e) {
            std::istringstream s = reader.Fields(true);
            const std::uint32_t i = reader.Unsigned<std::uint32_t>(s);
            const std::uint32_t j = reader.Unsigned<std::uint32_t>(s);
            const double v = reader.Value(s);
            check_variable(i);
            check_variable(j);
            objective.i.push_back(i);
            objective.j.push_back(j);
            objective.v.push_back(v);
        }
    }
    objective.linear.assign(n, reader.ReadValue());
    for (std::uint64_t e = 0, count = reader.ReadCount(); e < count; ++e) {
        const auto [i, v] = reader.ReadIndexValue<std::uint32_t>();
        check_variable(i);
        objective.linear[i - 1] = v;
    }
    objective.constant = reader.ReadValue();

    ConstraintData constraints;
    if (constraint_letter == 'Q') {
        const std::uint64_t q = reader.ReadCount();
        for (std::uint64_t e = 0; e < q; ++e) {
            std::istringstream s = reader.Fields(true);
            const std::uint64_t k = reader.Unsigned<std::uint64_t>(s);
            const std::uint32_t i = reader.Unsigned<std::uint32_t>(s);
            const std::uint32_t j = reader.Unsigned<std::uint32_t>(s);
            const double v = reader.Value(s);
            check_constraint(k);
            check_variable(i);
            check_variable(j);
            constraints.qk.push_back(k);
            constraints.qi.push_back(i);
            constraints.qj.push_back(j);
            constraints.qv.push_back(v);
        }
    }
    if (has_constraints) {
        const std::uint64_t count = reader.ReadCount();
        for (std::uint64_t e = 0; e < count; ++e) {
            std::istringstream s = reader.Fields(true);
            const std::uint64_t k = reader.Unsigned<std::uint64_t>(s);
            const std::uint32_t i = reader.Unsigned<std::uint32_t>(s);
            const double v = reader.Value(s);
            check_constraint(k);
            check_variable(i);
            constraints.lk.push_back(k);
            constraints.li.push_back(i);
            constraints.lv.push_back(v);
        }
    }

    ConstraintBounds bounds;
    bounds.infinity = reader.ReadValue();
    if (has_constraints) {
        for (auto [map, default_value] : {std::pair{&bounds.lower, &bounds.default_lower},
                                          std::pair{&bounds.upper, &bounds.default_upper}}) {
            *default_value = reader.ReadValue();
            for (std::uint64_t e = 0, count = reader.ReadCount(); e < count; ++e) {
                const auto [k, v] = reader.ReadIndexValue<std::uint64_t>();
                check_constraint(k);
                map->emplace(k - 1, v);
            }
        }
    }

    std::vector<double> lower_bounds, upper_bounds;
    if (variable_letter != 'B') {
        for (std::vector<double> *vector : {&lower_bounds, &upper_bounds}) {
            vector->assign(n, reader.ReadValue());
            for (std::uint64_t e = 0, count = reader.ReadCount(); e < count; ++e) {
                const auto [i, v] = reader.ReadIndexValue<std::uint64_t>();
                check_variable(i);
                (*vector)[i - 1] = v;
            }
        }
    }

    std::vector<VariableType> types;
    if (variable_letter == 'G' || variable_letter == 'M') {
        {
            std::istringstream s = reader.Fields(false);
            types.assign(n, TypeOfCode(reader.Signed(s)));
        }
        for (std::uint64_t e = 0, count = reader.ReadCount(); e < count; ++e) {
            std::istringstream s = reader.Fields(false);
            const std::uint64_t i = reader.Unsigned<std::uint64_t>(s);
            const std::int32_t code = reader.Signed(s);
            check_variable(i);
            types[i - 1] = TypeOfCode(code);
        }
    } else if (variable_letter == 'I') {
        types.assign(n, VariableType::Integer);
    }
    if (!types.empty()) {
        for (std::uint32_t i = 0; i < n; ++i) {
            if (types[i] == VariableType::Integer && lower_bounds[i] == 0.0 && upper_bounds[i] == 1.0)
                types[i] = VariableType::Binary;
        }
    }

    // Starting values: read and dropped.
    auto skip_values = [&reader](bool wide) {
        reader.ReadValue();
        for (std::uint64_t e = 0, count = reader.ReadCount(); e < count; ++e) {
            if (wide) {
                reader.ReadIndexValue<std::uint64_t>();
            } else {
                reader.ReadIndexValue<std::uint32_t>();
            }
        }
    };
    skip_values(false);
    if (has_constraints) skip_values(true);
    skip_values(false);

    std::vector<std::pair<std::string, std::uint32_t>> names;
    std::unordered_map<std::string, std::uint32_t> named;
    for (std::uint64_t e = 0, count = reader.ReadCount(); e < count; ++e) {
        std::istringstream s = reader.Fields(false);
        const std::uint32_t i = reader.Unsigned<std::uint32_t>(s);
        std::string name = reader.Word(s);
        check_variable(i);
        if (named.emplace(name, i).second) names.emplace_back(std::move(name), i);
    }
    std::unordered_map<std::uint64_t, std::string> labels;
    for (std::uint64_t e = 0, count = reader.ReadCount(); e < count; ++e) {
        std::istringstream s = reader.Fields(false);
        const std::uint64_t k = reader.Unsigned<std::uint64_t>(s);
        std::string name = reader.Word(s);
        check_constraint(k);
        labels[k - 1] = std::move(name);
    }

    // Build phase.
    VariableGenerator generator;
    const std::shared_ptr<VariableAllocator> &allocator = generator.allocator();
    std::vector<Poly> x;
    x.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const VariableType t = variable_letter == 'B'   ? VariableType::Binary
                               : variable_letter == 'C' ? VariableType::Real
                                                        : types[i];
        x.push_back(NewVariable(allocator, t));
    }
    Poly objective_poly = MakeObjective(x, objective, has_quadratic_objective, sense, n);
    for (const auto &[name, i] : names) allocator->SetName(i - 1, name);

    ConstraintList bound_constraints;
    if (variable_letter != 'B') {
        const double inf = bounds.infinity;
        for (std::uint32_t i = 1; i <= n; ++i) {
            const double l = lower_bounds[i - 1], u = upper_bounds[i - 1];
            const std::optional<double> lower = l <= -inf ? std::nullopt : std::optional<double>(l);
            const std::optional<double> upper = u >= inf ? std::nullopt : std::optional<double>(u);
            if (l >= inf)
                throw std::runtime_error("Cannot set lower bound to infinity on variable " + std::to_string(i));
            if (u <= -inf)
                throw std::runtime_error("Cannot set upper bound to infinity on variable " + std::to_string(i));
            VariableRecord &record = allocator->record(i - 1);
            if (record.type == VariableType::Binary) {
                bound_constraints += MakeBoundConstraints(x[i - 1], lower, upper);
            } else {
                record.SetLowerBound(lower);
                record.SetUpperBound(upper);
            }
        }
    }

    ConstraintList list;
    if (has_constraints) {
        std::vector<Poly> lhs(m, Poly(allocator, 0.0));
        for (std::size_t e = 0; e < constraints.qv.size(); ++e) {
            Poly term = x[constraints.qi[e] - 1] * x[constraints.qj[e] - 1];
            term *= constraints.qv[e] / 2;
            lhs[constraints.qk[e] - 1] += std::move(term);
        }
        for (std::size_t e = 0; e < constraints.lv.size(); ++e) {
            Poly term = x[constraints.li[e] - 1];
            term *= constraints.lv[e];
            lhs[constraints.lk[e] - 1] += std::move(term);
        }
        const double inf = bounds.infinity;
        std::vector<std::optional<double>> lower(m), upper(m);
        for (std::uint64_t k = 0; k < m; ++k) {
            const auto l = bounds.lower.find(k);
            const auto u = bounds.upper.find(k);
            const double lv = l == bounds.lower.end() ? bounds.default_lower : l->second;
            const double uv = u == bounds.upper.end() ? bounds.default_upper : u->second;
            if (lv >= inf)
                throw std::runtime_error(Format("Lower bound ({}) should be less than infinity ({})", lv, inf));
            if (uv <= -inf)
                throw std::runtime_error(Format("Upper bound ({}) should be greater than -infinity ({})", uv, -inf));
            if (lv > -inf) lower[k] = lv;
            if (uv < inf) upper[k] = uv;
        }
        for (std::uint64_t k = 0; k < m; ++k) {
            const auto found = labels.find(k);
            const std::string label = found == labels.end() ? std::string() : found->second;
            if (lower[k] && upper[k]) {
                if (*upper[k] < *lower[k])
                    throw std::runtime_error(
                        Format("Upper bound ({}) should be greater than lower bound ({})", *upper[k], *lower[k]));
                if (std::fabs(*lower[k] - *upper[k]) < kZeroTolerance) {
                    list.AppendMoved(EqualTo(std::move(lhs[k]), *lower[k], label));
                } else {
                    list.AppendMoved(Clamp(std::move(lhs[k]), lower[k], upper[k], label, penalty_formulation));
                }
            } else if (upper[k]) {
                list.AppendMoved(LessEqual(std::move(lhs[k]), *upper[k], label, penalty_formulation));
            } else if (lower[k]) {
                list.AppendMoved(GreaterEqual(std::move(lhs[k]), *lower[k], label, penalty_formulation));
            }
        }
    }
    list += bound_constraints;

    Model model(std::move(objective_poly), std::move(list));
    if (std::optional<std::string> report =
            ReportNonfiniteValues(model, Format(fmt::runtime(kReaderNonfiniteHeading), "QPLIB")))
        throw std::runtime_error(*report);
    return {std::move(model), std::move(generator)};
}

}  // namespace libzel::loader::qplib
