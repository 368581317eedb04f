// Expressions of the LP reader: a recursive-descent parser into trees, and
// their evaluation into polynomials over one read's variable table.
//
// Parsing never creates variables and evaluation never reads tokens. Every
// node is located at the leftmost identifier or literal it covers.
//
// An expression that is only signed terms (`3 x`, `- y`, `+ 2`) is read into
// one flat Linear node instead of a tree: most rows of large files are such
// sums. Its terms are the tree's, coefficient for coefficient, and its sum
// is formed in the term table in the order the tree would form it, so both
// give the same polynomial, term order included.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libzel/loader/lp_lexer.hpp"
#include "libzel/poly/poly.hpp"
#include "libzel/poly/variable_type.hpp"

namespace libzel {
class VariableAllocator;
}  // namespace libzel

namespace libzel::loader {

// One unnamed variable of `type`, named like any unnamed variable of it.
Poly NewVariable(const std::shared_ptr<VariableAllocator> &allocator, VariableType type);

}  // namespace libzel::loader

namespace libzel::loader::lp {

struct Expr;

struct Sum {
    std::vector<Expr> operands;
    Location location;
};
struct Product {
    std::vector<Expr> operands;
    Location location;
};
struct Negate {
    std::vector<Expr> operand;
    Location location;
};
struct Reciprocal {
    std::vector<Expr> operand;
    Location location;
};
struct Power {
    std::vector<Expr> operands;
    Location location;
};
struct Identifier {
    std::string_view name;
    Location location;
};
struct Number {
    double value = 0.0;
    Location location;
};
// Names are short: eight bytes at a time, each step one multiplication as
// in the term keys' hash.
struct NameHash {
    std::uint64_t operator()(std::string_view name) const noexcept {
        std::uint64_t h = name.size();
        std::size_t k = 0;
        for (; k + 8 <= name.size(); k += 8) h = SymbolsHash::Mix(h ^ Word(name.data() + k, 8));
        return SymbolsHash::Mix(h ^ Word(name.data() + k, name.size() - k) ^ 0x9E3779B97F4A7C15ULL);
    }

  private:
    static std::uint64_t Word(const char *p, std::size_t n) noexcept {
        std::uint64_t w = 0;
        std::memcpy(&w, p, n);
        return w;
    }
};

// The distinct names of one read, numbered from 0 in order of first sight.
// The table keeps its own copy of each name, so the file's text may go once
// no message can point into it.
class NameTable {
  public:
    static constexpr std::uint32_t kNone = ~std::uint32_t{0};

    std::uint32_t Intern(std::string_view name) { return Intern(name, NameHash{}(name)); }
    // With the name's hash by NameHash. std::logic_error once frozen.
    std::uint32_t Intern(std::string_view name, std::uint64_t hash);
    // Starts fetching where the name with this hash is looked up.
    void Prefetch(std::uint64_t hash) const noexcept { numbers_.prefetch(hash); }
    std::string_view name(std::uint32_t number) const {
        return frozen_ ? names_[number] : numbers_.values()[number].first.view;
    }
    std::uint32_t size() const {
        return static_cast<std::uint32_t>(frozen_ ? names_.size() : numbers_.size());
    }
    // Gives back the look-up by name once no new name can come: only the
    // names by number stay.
    void Freeze();

  private:
    // A name with its first eight bytes beside it: most names are compared
    // without reaching back into the text, which is large and cold.
    struct Key {
        std::string_view view;
        std::uint64_t head;

        Key(std::string_view name);  // NOLINT(google-explicit-constructor)
    };
    struct KeyHash {
        std::uint64_t operator()(const Key &key) const noexcept { return NameHash{}(key.view); }
    };
    struct KeyEqual {
        bool operator()(const Key &a, const Key &b) const noexcept;
    };
    // A copy of `name` in the table's own blocks, which never move.
    std::string_view Keep(std::string_view name);

    detail::DenseMap<Key, std::uint32_t, KeyHash, KeyEqual> numbers_;
    std::vector<std::string_view> names_;  // by number, once frozen
    bool frozen_ = false;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char *free_ = nullptr;
    std::size_t left_ = 0;
};

// One signed term of a Linear node: the name's number, or kNone for a
// number alone. Packed to twelve bytes: the rows of a file hold all their
// terms at once before the model is built.
#pragma pack(push, 4)
struct LinearTerm {
    std::uint32_t name = NameTable::kNone;
    double coefficient = 0.0;
};
#pragma pack(pop)
static_assert(sizeof(LinearTerm) == 12);
struct Linear {
    std::vector<LinearTerm> terms;
    Location location;
};

struct Expr {
    std::variant<Sum, Product, Negate, Reciprocal, Power, Identifier, Number, Linear> node;

    Location location() const;
};

using ExprResult = std::variant<Expr, Error>;
using PolyResult = std::variant<Poly, Error>;

// Brackets deeper than this are refused.
inline constexpr unsigned kMaxNestingDepth = 64;

ExprResult ParseExpression(Lexer &lexer, unsigned depth);
// The expression as a Linear node when it is only signed terms, the lexer
// past it; otherwise nothing, the lexer unmoved.
std::optional<Expr> TryParseLinear(Lexer &lexer);
ExprResult ParseTerm(Lexer &lexer, unsigned depth);
ExprResult ParseFactor(Lexer &lexer, unsigned depth);
ExprResult ParsePower(Lexer &lexer, unsigned depth);
ExprResult ParsePrimary(Lexer &lexer, unsigned depth);

// The variables of one read, by the numbers of their names.
struct VariableTable {
    static constexpr IndexType kNotCreated = ~IndexType{0};

    std::shared_ptr<VariableAllocator> allocator;
    NameTable &names;
    std::vector<IndexType> ids;
    std::vector<VariableType> declared;

    // Declares the type that the name's variable will be created with.
    void Declare(std::string_view name, VariableType type);
    // The name's variable, created on first sight with its declared type
    // (Real when none) and the lower bound 0.
    IndexType GetOrCreate(std::uint32_t number);
    IndexType GetOrCreate(std::string_view name) { return GetOrCreate(names.Intern(name)); }
    Poly Variable(std::string_view name);

  private:
    // Room for every name interned so far.
    void Grow();
};

PolyResult Evaluate(const Expr &expr, VariableTable &table);
std::variant<double, Error> EvaluateExponent(std::span<const Expr> exponents, VariableTable &table);

}  // namespace libzel::loader::lp
