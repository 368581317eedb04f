/*
 * Turns QPLIB text into a Model and its VariableGenerator in two phases. ReadRecords takes the
 * lines strictly in file order through LineReader, since nothing but the header letters and the
 * counts tells which records come next; one read too many or too few shifts everything after it.
 * Each line is tried with PlainFields and, if that gives up, read again from its start by
 * StreamFields. Build then makes the variables first, because the objective, names, bounds and
 * constraints all refer to them by position. Indices in the file start at 1 and are checked while
 * reading, so the build phase subtracts 1 without a check.
 */
#include "libzel/loader/parse_qplib.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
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
#include "libzel/utf8.hpp"

namespace libzel::loader::qplib {
namespace {

enum class ProblemSense { Maximize = 0, Minimize = 1 };

// The shortest record line, "1 1\n": a count in the file never reserves more
// entries than the rest of the file can hold.
constexpr std::uint64_t kShortestRecord = 4;

// The line quoted is the copy held by StreamFields, so in a line of numbers each D already shows
// as e.
[[noreturn]] void CannotRead(const std::string &line) {
    throw std::runtime_error("Cannot read a finite number from the line \"" + line + "\"");
}

[[noreturn]] void InvalidIndex(std::uint64_t index) {
    throw std::runtime_error("Invalid index " + std::to_string(index));
}

// The carriage return counts as a blank, so the last field of a line that ends in "\r\n" is still
// a plain one.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Thrown by PlainFields at anything but plain decimal fields; the line is
// then read again by StreamFields, which defines the format.
struct NotPlain {};

// The fields of one line as plain decimal numbers and words, without a copy
// and without a stream.
class PlainFields {
  public:
    // Keeps a view, not a copy: the text must outlive this object. Each read removes its field
    // from the front, so fields can be taken just once and from left to right.
    explicit PlainFields(std::string_view line) : rest_(line) {}

    template <typename T>
    T Unsigned() {
        // For an unsigned T, from_chars does not accept a minus sign, so "-1" leaves as NotPlain
        // and StreamFields then refuses it with the line in the message.
        return Integer<T>();
    }
    std::int32_t Signed() { return Integer<std::int32_t>(); }

    std::string Word() {
        SkipSpace();
        std::size_t n = 0;
        while (n < rest_.size() && !IsSpace(rest_[n])) ++n;
        // The line has run out of fields. StreamFields meets the same end and raises the error
        // that the user sees.
        if (n == 0) throw NotPlain{};
        std::string word(rest_.substr(0, n));
        rest_.remove_prefix(n);
        return word;
    }

    double Value() {
        // from_chars does not skip blanks by itself.
        SkipSpace();
        double v = 0.0;
        const auto [end, ec] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), v);
        // Infinities, signs other than a leading '-', Fortran exponents and
        // overflow all take the stream's road.
        if (ec != std::errc() || !std::isfinite(v)) throw NotPlain{};
        // For "2.5D3" from_chars stops after 2.5 without an error; Finish sees the D and throws,
        // and StreamFields then reads the field as 2.5e3.
        Finish(end);
        return v;
    }

  private:
    template <typename T>
    T Integer() {
        SkipSpace();
        T v{};
        const auto [end, ec] = std::from_chars(rest_.data(), rest_.data() + rest_.size(), v);
        // This covers both a field without digits and a number too large for T.
        if (ec != std::errc()) throw NotPlain{};
        Finish(end);
        return v;
    }

    void SkipSpace() {
        std::size_t n = 0;
        while (n < rest_.size() && IsSpace(rest_[n])) ++n;
        rest_.remove_prefix(n);
    }

    // A field ends at a blank or the end of the line.
    void Finish(const char *end) {
        // The number of characters that from_chars consumed, which is also the index of the
        // character after the field.
        const std::size_t n = static_cast<std::size_t>(end - rest_.data());
        if (n < rest_.size() && !IsSpace(rest_[n])) throw NotPlain{};
        rest_.remove_prefix(n);
    }

    std::string_view rest_;
};

// The fields of one line through a string stream: the definition of what a
// field may look like, used for every line that is not plain.
class StreamFields {
  public:
    // With `values`, every d and D becomes e first.
    StreamFields(std::string_view line, bool values) : line_(line) {
        // "1 2.5D+01" becomes "1 2.5e+01". The replacement touches the whole line, so records that
        // hold a word must pass false, or a name such as "load" would change.
        if (values) std::replace_if(line_.begin(), line_.end(), [](char c) { return c == 'd' || c == 'D'; }, 'e');
        stream_.str(line_);
    }

    // A minus sign is refused rather than wrapped.
    template <typename T>
    T Unsigned() {
        // The blanks go first so that peek sees the first character of the field and not a space
        // before a minus sign.
        stream_ >> std::ws;
        if (stream_.peek() == '-') CannotRead(line_);
        T v{};
        // Fails on a field that is absent, is not a number or does not fit T.
        if (!(stream_ >> v)) CannotRead(line_);
        return v;
    }

    std::int32_t Signed() {
        std::int32_t v{};
        if (!(stream_ >> v)) CannotRead(line_);
        return v;
    }

    std::string Word() {
        std::string w;
        if (!(stream_ >> w)) CannotRead(line_);
        return w;
    }

    double Value() {
        // Stream extraction of a double does not take these words in a portable way, so they are
        // matched first, as whole lowercase words. PeekWordIs leaves the position alone, hence the
        // second read that moves past the word.
        if (PeekWordIs("inf")) {
            stream_ >> scratch_;
            return HUGE_VAL;
        }
        if (PeekWordIs("-inf")) {
            stream_ >> scratch_;
            return -HUGE_VAL;
        }
        double v = 0.0;
        if (!(stream_ >> v)) {
            // An overflowing literal arrives as the largest double with the
            // failure flag: it stands for the infinity of its sign.
            if (std::fabs(v) >= std::numeric_limits<double>::max()) {
                // For "1e400" v holds the largest double and HUGE_VAL is returned. The failure
                // flag is cleared because the value counts as read and the stream must stay
                // usable.
                stream_.clear();
                return v > 0 ? HUGE_VAL : -HUGE_VAL;
            }
            CannotRead(line_);
        }
        return v;
    }

  private:
    // Reads the next word and goes back to where it began. Reading the last word of a line sets
    // the end-of-file flag, so the state is cleared before the seek and the field can be read
    // again.
    bool PeekWordIs(std::string_view text) {
        const auto position = stream_.tellg();
        std::string word;
        stream_ >> word;
        stream_.clear();
        stream_.seekg(position);
        return word == text;
    }

    std::string line_;
    std::istringstream stream_;
    std::string scratch_;
};

// Hands out the data lines of the text one after another. All members are views into the caller's
// text, which must stay alive and unchanged as long as the reader is used.
class LineReader {
  public:
    explicit LineReader(std::string_view text) : text_(text), rest_(text) {}

    // The next line that is neither blank nor a comment.
    std::string_view NextDataLine() {
        while (!rest_.empty()) {
            const std::size_t end = rest_.find('\n');
            const std::string_view line = rest_.substr(0, end);
            // A last line without a newline takes all that is left, which ends the loop on the
            // next call.
            rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
            const std::size_t first = line.find_first_not_of(" \t");
            // Comments are recognized by their first character that is not a space or tab. Text
            // after the fields of a data line is not looked at either: "5 # variables" reads as 5.
            if (first == std::string_view::npos) continue;
            const char c = line[first];
            if (c == '!' || c == '#' || c == '%') continue;
            // CheckName reports on this line, so it must be called before the next record is read.
            last_line_ = line;
            return line;
        }
        throw std::runtime_error("File unexpectedly ended");
    }

    // The fields of the next data line, read by `read` (called with either
    // kind of fields); `values` marks a line of numbers that may hold
    // Fortran exponents.
    template <typename Read>
    auto Record(bool values, Read read) {
        // The callable may run twice on the same line, the second time from its first field again,
        // so it must have no side effects. It must also accept both kinds of fields and return the
        // same type for each, which is why the callers pass generic lambdas.
        const std::string_view line = NextDataLine();
        try {
            PlainFields fields(line);
            return read(fields);
        } catch (const NotPlain &) {
            StreamFields fields(line, values);
            return read(fields);
        }
    }

    std::string ReadWord() {
        return Record(false, [](auto &f) { return f.Word(); });
    }
    std::uint64_t ReadCount() {
        return Record(false, [](auto &f) { return f.template Unsigned<std::uint64_t>(); });
    }
    double ReadValue() {
        return Record(true, [](auto &f) { return f.Value(); });
    }
    // Index decides which numbers fail while being read: 5000000000 does not fit 32 bits and is
    // refused as unreadable, while as a 64-bit index it gets as far as the range check of Header.
    template <typename Index>
    std::pair<Index, double> ReadIndexValue() {
        return Record(true, [](auto &f) {
            // The index must be read before the value, since both kinds of fields move forward
            // through the line.
            const Index i = f.template Unsigned<Index>();
            return std::pair<Index, double>{i, f.Value()};
        });
    }

    // Room for `count` records, as far as the rest of the text can hold them.
    std::uint64_t ReserveFor(std::uint64_t count) const { return std::min(count, rest_.size() / kShortestRecord); }

    // A name of the last data line becomes a Python str: bytes of another
    // encoding are refused here, with the line and column of the first one.
    void CheckName(const std::string &name) const {
        const std::size_t broken = detail::FindBrokenUtf8(name);
        if (broken == std::string::npos) return;
        // This works because last_line_ is a view into the text and the name was copied from it
        // unchanged.
        const std::size_t at = last_line_.find(name);
        const std::size_t line =
            1 + static_cast<std::size_t>(std::count(text_.data(), last_line_.data(), '\n'));
        // The column counts bytes from 1: a name at offset 2 whose fourth byte is broken has
        // broken = 3 and is reported at column 6.
        throw std::runtime_error(Format("The name on line {} at column {} is not UTF-8 text: \"{}\"", line,
                                        at + broken + 1, last_line_));
    }

  private:
    // The whole text, kept beside the unread rest so that CheckName can count lines from its
    // start.
    std::string_view text_;
    std::string_view rest_;
    std::string_view last_line_;
};

// --- The parse phase: plain data, one function per section ------------------

struct Header {
    // ReadHeader stores the letters in upper case and reduces the constraint letter to L, N or Q,
    // so later code tests for those three alone.
    char objective_letter = 'L';
    char variable_letter = 'C';
    char constraint_letter = 'N';
    ProblemSense sense = ProblemSense::Minimize;
    std::uint32_t n = 0;
    // Stays 0 when the problem has no constraints; CheckConstraint then refuses every index.
    std::uint64_t m = 0;

    // The letters C and D count as quadratic here, just like Q.
    bool has_quadratic_objective() const { return objective_letter != 'L'; }
    bool has_constraints() const { return constraint_letter != 'N'; }

    // Accepts 1 to n: with n = 3, both 0 and 4 throw. The build phase indexes its vectors with i -
    // 1 and relies on this check having run.
    void CheckVariable(std::uint64_t i) const {
        if (i == 0 || i > n) InvalidIndex(i);
    }
    void CheckConstraint(std::uint64_t k) const {
        if (k == 0 || k > m) InvalidIndex(k);
    }
};

// The vectors i, j and v run in parallel, one position for each quadratic entry, with indices from
// 1 as in the file. The linear part is dense and holds n coefficients.
struct ObjectiveData {
    std::vector<std::uint32_t> i, j;
    std::vector<double> v;
    std::vector<double> linear;
    double constant = 0.0;
};

// Two sets of parallel vectors, qk to qv for the quadratic entries and lk to lv for the linear
// ones. Constraint and variable indices both still count from 1.
struct ConstraintData {
    std::vector<std::uint64_t> qk;
    std::vector<std::uint32_t> qi, qj;
    std::vector<double> qv;
    std::vector<std::uint64_t> lk;
    std::vector<std::uint32_t> li;
    std::vector<double> lv;
};

// The maps hold the exceptions to the defaults. Their keys count from 0, unlike the indices in
// ConstraintData. A bound whose size reaches infinity means that this side has no bound.
struct ConstraintBounds {
    std::unordered_map<std::uint64_t, double> upper;
    double default_upper = 0.0;
    std::unordered_map<std::uint64_t, double> lower;
    double default_lower = 0.0;
    double infinity = 0.0;
};

// For the variable letter B lower, upper and types stay empty, and for C types stays empty, so
// code that indexes them must look at the letter first. The indices in names count from 1.
struct VariableData {
    std::vector<double> lower, upper;
    std::vector<VariableType> types;
    std::vector<std::pair<std::string, std::uint32_t>> names;
};

VariableType TypeOfCode(std::int32_t code) {
    switch (code) {
        case 0: return VariableType::Real;
        case 1: return VariableType::Integer;
        case 2: return VariableType::Binary;
        default: throw std::runtime_error(Format("invalid number `{}` for variable type", code));
    }
}

Header ReadHeader(LineReader &reader) {
    Header header;
    // The first word is dropped, but its line must be consumed or every later record would be read
    // from the wrong line.
    reader.ReadWord();
    std::string type = reader.ReadWord();
    if (type.size() != 3) throw std::runtime_error("Invalid problem type");
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes above 127 are where char is signed.
    for (char &c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    header.objective_letter = type[0];
    header.variable_letter = type[1];
    header.constraint_letter = type[2];
    if (std::string_view("CDLQ").find(header.objective_letter) == std::string_view::npos ||
        std::string_view("BCGIM").find(header.variable_letter) == std::string_view::npos ||
        std::string_view("BCDLNQ").find(header.constraint_letter) == std::string_view::npos)
        throw std::runtime_error("Invalid problem type");
    // With N the count of constraints and their sections are not read at all, so B is treated as a
    // problem without constraints. C and D have quadratic constraint entries in the file, as Q
    // has.
    if (header.constraint_letter == 'B') header.constraint_letter = 'N';
    if (header.constraint_letter == 'C' || header.constraint_letter == 'D') header.constraint_letter = 'Q';

    std::string sense_word = reader.ReadWord();
    for (char &c : sense_word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (sense_word == "minimize") {
        header.sense = ProblemSense::Minimize;
    } else if (sense_word == "maximize") {
        header.sense = ProblemSense::Maximize;
    } else {
        throw std::runtime_error("Invalid problem sense");
    }
    header.n = reader.Record(false, [](auto &f) { return f.template Unsigned<std::uint32_t>(); });
    // The line with the number of constraints is there just for problems that have them.
    if (header.has_constraints()) header.m = reader.ReadCount();
    return header;
}

ObjectiveData ReadObjective(LineReader &reader, const Header &header) {
    ObjectiveData objective;
    if (header.has_quadratic_objective()) {
        const std::uint64_t q = reader.ReadCount();
        // The count comes from the file and may be far too large. With 40 characters left at most
        // 10 entries are reserved, and a false count then ends in the error for an unexpected end
        // of the text.
        const std::uint64_t room = reader.ReserveFor(q);
        objective.i.reserve(room);
        objective.j.reserve(room);
        objective.v.reserve(room);
        for (std::uint64_t e = 0; e < q; ++e) {
            const auto [i, j, v] = reader.Record(true, [](auto &f) {
                const std::uint32_t i = f.template Unsigned<std::uint32_t>();
                const std::uint32_t j = f.template Unsigned<std::uint32_t>();
                return std::tuple{i, j, f.Value()};
            });
            header.CheckVariable(i);
            header.CheckVariable(j);
            objective.i.push_back(i);
            objective.j.push_back(j);
            objective.v.push_back(v);
        }
    }
    // A default for all variables comes first, then the exceptions. With n = 3, a default of 0 and
    // the entry "2 5" the result is 0, 5, 0.
    objective.linear.assign(header.n, reader.ReadValue());
    for (std::uint64_t e = 0, count = reader.ReadCount(); e < count; ++e) {
        const auto [i, v] = reader.ReadIndexValue<std::uint32_t>();
        header.CheckVariable(i);
        // An index that comes again overwrites the earlier value.
        objective.linear[i - 1] = v;
    }
    objective.constant = reader.ReadValue();
    return objective;
}

ConstraintData ReadConstraintTerms(LineReader &reader, const Header &header) {
    ConstraintData constraints;
    // This count exists for quadratic constraints alone, and its entries come before the linear
    // ones.
    if (header.constraint_letter == 'Q') {
        const std::uint64_t q = reader.ReadCount();
        for (std::uint64_t e = 0; e < q; ++e) {
            const auto [k, i, j, v] = reader.Record(true, [](auto &f) {
                const std::uint64_t k = f.template Unsigned<std::uint64_t>();
                const std::uint32_t i = f.template Unsigned<std::uint32_t>();
                const std::uint32_t j = f.template Unsigned<std::uint32_t>();
                return std::tuple{k, i, j, f.Value()};
            });
            header.CheckConstraint(k);
            header.CheckVariable(i);
            header.CheckVariable(j);
            constraints.qk.push_back(k);
            constraints.qi.push_back(i);
            constraints.qj.push_back(j);
            constraints.qv.push_back(v);
        }
    }
    if (header.has_constraints()) {
        const std::uint64_t count = reader.ReadCount();
        for (std::uint64_t e = 0; e < count; ++e) {
            const auto [k, i, v] = reader.Record(true, [](auto &f) {
                const std::uint64_t k = f.template Unsigned<std::uint64_t>();
                const std::uint32_t i = f.template Unsigned<std::uint32_t>();
                return std::tuple{k, i, f.Value()};
            });
            header.CheckConstraint(k);
            header.CheckVariable(i);
            constraints.lk.push_back(k);
            constraints.li.push_back(i);
            constraints.lv.push_back(v);
        }
    }
    return constraints;
}

ConstraintBounds ReadConstraintBounds(LineReader &reader, const Header &header) {
    ConstraintBounds bounds;
    // Read even without constraints, because ApplyVariableBounds needs it as well.
    bounds.infinity = reader.ReadValue();
    if (!header.has_constraints()) return bounds;
    // The order of the pairs is the order in the file: the lower sides, then the upper ones.
    for (auto [map, default_value] :
         {std::pair{&bounds.lower, &bounds.default_lower}, std::pair{&bounds.upper, &bounds.default_upper}}) {
        *default_value = reader.ReadValue();
        for (std::uint64_t e = 0, count = reader.ReadCount(); e < count; ++e) {
            const auto [k, v] = reader.ReadIndexValue<std::uint64_t>();
            header.CheckConstraint(k);
            // emplace does not replace, so an index that comes again keeps its first value.
            map->emplace(k - 1, v);
        }
    }
    return bounds;
}

// A default value, then the count and the entries that differ from it.
void ReadPerVariableValues(LineReader &reader, const Header &header, std::vector<double> &values) {
    values.assign(header.n, reader.ReadValue());
    for (std::uint64_t e = 0, count = reader.ReadCount(); e < count; ++e) {
        const auto [i, v] = reader.ReadIndexValue<std::uint64_t>();
        header.CheckVariable(i);
        values[i - 1] = v;
    }
}

// Integer variables bounded by [0, 1] become Binary.
std::vector<VariableType> ReadVariableTypes(LineReader &reader, const Header &header, const VariableData &variables) {
    std::vector<VariableType> types;
    // For G and M the file lists a default type and the exceptions. The letters B and C have no
    // type records, and the result stays empty.
    if (header.variable_letter == 'G' || header.variable_letter == 'M') {
        types.assign(header.n, TypeOfCode(reader.Record(false, [](auto &f) { return f.Signed(); })));
        for (std::uint64_t e = 0, count = reader.ReadCount(); e < count; ++e) {
            const auto [i, code] = reader.Record(false, [](auto &f) {
                const std::uint64_t i = f.template Unsigned<std::uint64_t>();
                return std::pair{i, f.Signed()};
            });
            header.CheckVariable(i);
            types[i - 1] = TypeOfCode(code);
        }
    } else if (header.variable_letter == 'I') {
        types.assign(header.n, VariableType::Integer);
    }
    // The loop runs over types and not over n, so for B, where lower and upper are empty, nothing
    // is indexed. For the other letters both bounds must have been read by now.
    for (std::uint32_t i = 0; i < types.size(); ++i) {
        if (types[i] == VariableType::Integer && variables.lower[i] == 0.0 && variables.upper[i] == 1.0)
            types[i] = VariableType::Binary;
    }
    return types;
}

// Starting values of the variables, the constraint multipliers and the bound
// multipliers: read and dropped.
void SkipStartingValues(LineReader &reader, const Header &header) {
    // The indices must be readable but are not compared with n or m, as nothing is stored under
    // them.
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
    if (header.has_constraints()) skip_values(true);
    skip_values(false);
}

// The first name given to each variable, in file order.
std::vector<std::pair<std::string, std::uint32_t>> ReadVariableNames(LineReader &reader, const Header &header) {
    std::vector<std::pair<std::string, std::uint32_t>> names;
    // Keyed by the name: one that comes again is dropped, so of "1 a" and "2 a" just the pair (a,
    // 1) stays.
    std::unordered_map<std::string, std::uint32_t> named;
    for (std::uint64_t e = 0, count = reader.ReadCount(); e < count; ++e) {
        auto [i, name] = reader.Record(false, [](auto &f) {
            const std::uint32_t i = f.template Unsigned<std::uint32_t>();
            return std::pair{i, f.Word()};
        });
        // Must follow its own record directly, while the reader still holds that line.
        reader.CheckName(name);
        header.CheckVariable(i);
        if (named.emplace(name, i).second) names.emplace_back(std::move(name), i);
    }
    return names;
}

std::unordered_map<std::uint64_t, std::string> ReadConstraintLabels(LineReader &reader, const Header &header) {
    std::unordered_map<std::uint64_t, std::string> labels;
    for (std::uint64_t e = 0, count = reader.ReadCount(); e < count; ++e) {
        auto [k, name] = reader.Record(false, [](auto &f) {
            const std::uint64_t k = f.template Unsigned<std::uint64_t>();
            return std::pair{k, f.Word()};
        });
        reader.CheckName(name);
        header.CheckConstraint(k);
        // Keys count from 0, to match the maps in ConstraintBounds. A second label for the same
        // constraint replaces the first.
        labels[k - 1] = std::move(name);
    }
    return labels;
}

// --- The build phase: variables, objective and constraints --------------------

std::vector<Poly> MakeVariables(const std::shared_ptr<VariableAllocator> &allocator, const Header &header,
                                const std::vector<VariableType> &types) {
    std::vector<Poly> x;
    x.reserve(header.n);
    for (std::uint32_t i = 0; i < header.n; ++i) {
        // For B and C the letter gives the type and types is empty, so it must not be indexed in
        // those cases.
        const VariableType t = header.variable_letter == 'B'   ? VariableType::Binary
                               : header.variable_letter == 'C' ? VariableType::Real
                                                               : types[i];
        // Variables are made in file order, so variable i of the file is x[i - 1]. SetName and
        // record use the same position in the allocator, which relies on the generator being new.
        x.push_back(NewVariable(allocator, t));
    }
    return x;
}

// The entries are released once the builder holds them, before it builds.
Poly MakeObjective(const std::vector<Poly> &x, ObjectiveData data, const Header &header) {
    // Maximizing is turned into minimizing by negating every coefficient and the constant: 3 x1 +
    // 2 becomes -3 x1 - 2.
    const double sign = header.sense == ProblemSense::Maximize ? -1.0 : 1.0;
    const std::uint64_t q = header.has_quadratic_objective() ? data.v.size() : 0;
    const IndexType n = header.n;
    // Without variables there is no front element to take the allocator from. The size is an upper
    // limit: n linear terms, q quadratic ones and the constant.
    PolyBuilder builder(n == 0 ? nullptr : x.front().allocator(), std::uint64_t{n} + q + 1);
    // Each x[i - 1] is a single variable, so the first index of its front term is the id that the
    // builder needs.
    auto id = [&x](std::uint32_t i) { return x[i - 1].FrontTerm().first[0]; };
    for (std::size_t k = 0; k < data.v.size(); ++k) {
        // The file states the matrix of a form that carries the factor one half: the entry "1 1 4"
        // becomes 2 x1 x1.
        const double c = sign * data.v[k] * 0.5;
        // The tolerance applies after the sign and the half, so it is compared with the
        // coefficient that would enter the polynomial.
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
    data = ObjectiveData{};
    return builder.Build();
}

// Bounds go into the records, except on Binary variables, whose bounds
// become constraints.
ConstraintList ApplyVariableBounds(const std::vector<Poly> &x, const VariableData &variables, const Header &header,
                                   double inf, VariableAllocator &allocator) {
    ConstraintList bound_constraints;
    // No bounds were read for this letter, so the vectors are empty and must not be indexed.
    if (header.variable_letter == 'B') return bound_constraints;
    for (std::uint32_t i = 1; i <= header.n; ++i) {
        const double l = variables.lower[i - 1], u = variables.upper[i - 1];
        // With an infinity of 1e30, a lower value of -1e30 or less means no lower bound. The same
        // threshold on the wrong side, a lower value of 1e30 or more, is an error below.
        const std::optional<double> lower = l <= -inf ? std::nullopt : std::optional<double>(l);
        const std::optional<double> upper = u >= inf ? std::nullopt : std::optional<double>(u);
        if (l >= inf) throw std::runtime_error("Cannot set lower bound to infinity on variable " + std::to_string(i));
        if (u <= -inf) throw std::runtime_error("Cannot set upper bound to infinity on variable " + std::to_string(i));
        VariableRecord &record = allocator.record(i - 1);
        // Reached by variables of type code 2 and by integers that ReadVariableTypes turned into
        // Binary for their bounds 0 and 1.
        if (record.type == VariableType::Binary) {
            bound_constraints += MakeBoundConstraints(x[i - 1], lower, upper);
        } else {
            record.SetLowerBound(lower);
            record.SetUpperBound(upper);
        }
    }
    return bound_constraints;
}

std::vector<Poly> MakeLeftSides(const std::vector<Poly> &x, const ConstraintData &constraints, const Header &header,
                                const std::shared_ptr<VariableAllocator> &allocator) {
    // Every left side starts as the zero polynomial of this allocator, so a constraint without
    // entries still has a valid one.
    std::vector<Poly> lhs(header.m, Poly(allocator, 0.0));
    for (std::size_t e = 0; e < constraints.qv.size(); ++e) {
        Poly term = x[constraints.qi[e] - 1] * x[constraints.qj[e] - 1];
        // The same factor one half as in the objective: "1 2 2 6" adds 3 x2 x2 to the first left
        // side. Entries that repeat are summed.
        term *= constraints.qv[e] / 2;
        lhs[constraints.qk[e] - 1] += std::move(term);
    }
    for (std::size_t e = 0; e < constraints.lv.size(); ++e) {
        // A copy, because the scaling below must not change x, which serves other entries too.
        Poly term = x[constraints.li[e] - 1];
        term *= constraints.lv[e];
        lhs[constraints.lk[e] - 1] += std::move(term);
    }
    return lhs;
}

ConstraintList MakeConstraints(std::vector<Poly> lhs, const ConstraintBounds &bounds,
                               const std::unordered_map<std::uint64_t, std::string> &labels,
                               PenaltyFormulation penalty_formulation) {
    const std::uint64_t m = lhs.size();
    const double inf = bounds.infinity;
    // All bounds are checked and resolved before the first constraint is made. An empty optional
    // means that the side is open.
    std::vector<std::optional<double>> lower(m), upper(m);
    for (std::uint64_t k = 0; k < m; ++k) {
        const auto l = bounds.lower.find(k);
        const auto u = bounds.upper.find(k);
        // The maps are asked first and the default fills in. Both use k from 0, the position in
        // lhs.
        const double lv = l == bounds.lower.end() ? bounds.default_lower : l->second;
        const double uv = u == bounds.upper.end() ? bounds.default_upper : u->second;
        if (lv >= inf) throw std::runtime_error(Format("Lower bound ({}) should be less than infinity ({})", lv, inf));
        if (uv <= -inf)
            throw std::runtime_error(Format("Upper bound ({}) should be greater than -infinity ({})", uv, -inf));
        if (lv > -inf) lower[k] = lv;
        if (uv < inf) upper[k] = uv;
    }
    ConstraintList list;
    for (std::uint64_t k = 0; k < m; ++k) {
        const auto found = labels.find(k);
        const std::string label = found == labels.end() ? std::string() : found->second;
        // Four cases: two sides, upper alone, lower alone and none. A constraint open on both
        // sides adds nothing to the list, and its label is dropped with it.
        if (lower[k] && upper[k]) {
            if (*upper[k] < *lower[k])
                throw std::runtime_error(
                    Format("Upper bound ({}) should be greater than lower bound ({})", *upper[k], *lower[k]));
            // Bounds of 2 and 2 give an equality with 2, bounds of 1 and 3 a clamp. The order was
            // checked just before, so the difference is small here and not merely negative.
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
    return list;
}

struct ParsedFile {
    Header header;
    ObjectiveData objective;
    ConstraintData constraint_terms;
    ConstraintBounds bounds;
    VariableData variables;
    std::unordered_map<std::uint64_t, std::string> labels;
};

// The parse phase: every record in file order.
ParsedFile ReadRecords(std::string_view text) {
    LineReader reader(text);
    ParsedFile file;
    file.header = ReadHeader(reader);
    const Header &header = file.header;
    file.objective = ReadObjective(reader, header);
    file.constraint_terms = ReadConstraintTerms(reader, header);
    file.bounds = ReadConstraintBounds(reader, header);
    // For B the file has no variable bounds, so reading them would consume the lines of the next
    // section.
    if (header.variable_letter != 'B') {
        ReadPerVariableValues(reader, header, file.variables.lower);
        ReadPerVariableValues(reader, header, file.variables.upper);
    }
    // Comes after the bounds both in the file and by need: integers with bounds 0 and 1 are
    // recognized from them.
    file.variables.types = ReadVariableTypes(reader, header, file.variables);
    SkipStartingValues(reader, header);
    file.variables.names = ReadVariableNames(reader, header);
    file.labels = ReadConstraintLabels(reader, header);
    return file;
}

// The build phase: variables, objective, constraints and the model.
std::pair<Model, VariableGenerator> Build(ParsedFile file, PenaltyFormulation penalty_formulation) {
    const Header &header = file.header;
    VariableGenerator generator;
    // A reference obtained from the generator, so it must not be used after the generator is moved
    // into the result.
    const std::shared_ptr<VariableAllocator> &allocator = generator.allocator();
    const std::vector<Poly> x = MakeVariables(allocator, header, file.variables.types);
    // Just the objective is moved out of file; header still refers into file and stays valid.
    Poly objective_poly = MakeObjective(x, std::move(file.objective), header);
    for (const auto &[name, i] : file.variables.names) allocator->SetName(i - 1, name);
    ConstraintList bound_constraints =
        ApplyVariableBounds(x, file.variables, header, file.bounds.infinity, *allocator);
    ConstraintList list;
    if (header.has_constraints()) {
        list = MakeConstraints(MakeLeftSides(x, file.constraint_terms, header, allocator), file.bounds, file.labels,
                               penalty_formulation);
    }
    // The constraints of the file come first and those made from bounds of binary variables
    // follow.
    list += bound_constraints;

    Model model(std::move(objective_poly), std::move(list));
    // Checked on the finished model, so values that became infinite through scaling or summing are
    // found as well as those read from the file.
    if (std::optional<std::string> report =
            ReportNonfiniteValues(model, Format(fmt::runtime(kReaderNonfiniteHeading), "QPLIB")))
        throw std::runtime_error(*report);
    return {std::move(model), std::move(generator)};
}

}  // namespace

// The text is taken by value so that it can be freed between the phases. Swapping with an empty
// string gives the memory back, which clear need not do.
std::pair<Model, VariableGenerator> ParseQplib(std::string text, PenaltyFormulation penalty_formulation) {
    ParsedFile file = ReadRecords(text);
    // Names and labels are copies: the text is not needed to build.
    std::string().swap(text);
    return Build(std::move(file), penalty_formulation);
}

}  // namespace libzel::loader::qplib
