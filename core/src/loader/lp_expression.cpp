/*
 * Reads LP-format expressions into trees and evaluates those trees into polynomials.
 * ParseExpression first lets TryParseLinear read a plain row of signed terms into one flat node;
 * rows with explicit products, powers or brackets rewind the lexer and go through ParseTerm,
 * ParseFactor, ParsePower and ParsePrimary. Names met on the flat route become numbers in the
 * NameTable, and the VariableTable creates a variable when evaluation first meets its name. Syntax
 * and evaluation errors travel as values beside the result. A type has to be declared before its
 * variable is first evaluated, and no name can be interned once the name table is frozen.
 */
#include "libzel/loader/lp_expression.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "libzel/poly/poly_power.hpp"
#include "libzel/poly/tolerance.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel::loader {

// Nothing is looked up or reused here: a second call asks the allocator for another variable.
Poly NewVariable(const std::shared_ptr<VariableAllocator> &allocator, VariableType type) {
    return Poly(allocator, Symbols{allocator->Allocate(type, std::nullopt, std::nullopt)});
}

}  // namespace libzel::loader

namespace libzel::loader::lp {
namespace {

// The operands must not be empty, since the node takes its location from the first one.
template <typename Node>
Expr Wrap(std::vector<Expr> operands) {
    // Read before the operands are moved into the node below.
    const Location where = operands.front().location();
    return Expr{Node{std::move(operands), where}};
}

// The error is the second alternative of the result, so index 1 means failure.
bool IsError(const ExprResult &r) { return r.index() == 1; }

// The value of a polynomial without variables, or nothing.
std::optional<double> AsNumber(const Poly &p) {
    // A polynomial with no terms is the number zero.
    if (p.size() == 0) return 0.0;
    if (p.size() == 1 && p.FrontTerm().first.empty()) return static_cast<double>(p);
    return std::nullopt;
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
double RoundHalfAway(double x) { return std::round(x); }

}  // namespace

Location Expr::location() const {
    return std::visit([](const auto &n) { return n.location; }, node);
}

namespace {

// A token of another kind simply does not match, so callers need not test the kind first.
bool IsPunct(const Token &token, std::string_view text) {
    const Punct *punct = std::get_if<Punct>(&token.kind);
    return punct != nullptr && punct->text == text;
}

// A one-character punctuator's character, else 0: one test per token where
// several punctuators are told apart.
char PunctChar(const Token &token) {
    const Punct *punct = std::get_if<Punct>(&token.kind);
    return punct != nullptr && punct->text.size() == 1 ? punct->text.front() : '\0';
}

// Whether ParsePrimary gets past its first token.
bool StartsPrimary(const Token &token) {
    // Must accept the same tokens as ParsePrimary, or ParseFactor would miss an implied product.
    return IsPunct(token, "[") || std::holds_alternative<Ident>(token.kind) ||
           std::holds_alternative<NumLiteral>(token.kind);
}

// A term as read, its name not yet interned (empty for a number alone).
struct ReadTerm {
    std::string_view name;
    double coefficient = 0.0;
};

// One factor of the tree's grammar that is a signed term: `[+|-] [number]
// identifier` or `[+|-] number`, with nothing after it that would continue
// the factor or the term. Its coefficient is computed as evaluating the
// tree computes it: a sign before a number multiplies the literal, a sign
// before anything else negates.
bool ReadSignedTerm(Lexer &lexer, ReadTerm &term, Location &where) {
    // Zero stands for no sign read.
    double sign = 0.0;
    if (const char c = PunctChar(lexer.current); c == '+' || c == '-') {
        sign = c == '+' ? 1.0 : -1.0;
        lexer.Advance();
    }
    if (const NumLiteral *literal = std::get_if<NumLiteral>(&lexer.current.kind)) {
        // Copied out first, because literal points into lexer.current and Advance overwrites it.
        const double value = literal->value;
        where = literal->location;
        lexer.Advance();
        if (const Ident *ident = std::get_if<Ident>(&lexer.current.kind)) {
            // The tree scales the variable by the signed literal.
            term = ReadTerm{ident->name, 1.0 * ((sign == 0.0 ? 1.0 : sign) * value)};
            lexer.Advance();
        } else if (std::holds_alternative<NumLiteral>(lexer.current.kind) || PunctChar(lexer.current) == '[') {
            return false;  // a product of numbers, or a bracket
        } else {
            // A number alone: the tree negates it after a minus sign.
            term = ReadTerm{{}, sign < 0.0 ? -value : value};
        }
    } else if (const Ident *ident = std::get_if<Ident>(&lexer.current.kind)) {
        term = ReadTerm{ident->name, sign < 0.0 ? -1.0 : 1.0};
        where = ident->location;
        lexer.Advance();
    } else {
        return false;
    }
    // Operators that bind tighter than a sum hand the row to the tree, as in "2 x ^ 2"; a
    // following "+" or "<=" just ends the term.
    const char next = PunctChar(lexer.current);
    return next != '*' && next != '/' && next != '^';
}

}  // namespace

// Reads the whole row into scratch before touching the name table, so a row given up halfway
// leaves no names behind. Returning nothing also means that the lexer is back where it was. "3 x -
// 2 y + 4" becomes terms with the coefficients 3, -2 and 4, the last without a name.
std::optional<Expr> TryParseLinear(Lexer &lexer) {
    // A Linear node refers to names by number, so without a table the row has to become a tree.
    if (lexer.names == nullptr) return std::nullopt;
    // Terms gather here and leave in a vector of their exact size: a file
    // holds many rows, each kept until the whole file is read.
    thread_local std::vector<ReadTerm> scratch;
    // Parallel to scratch: hashes[k] belongs to scratch[k].
    thread_local std::vector<std::uint64_t> hashes;
    // A long row (an objective of a million terms) leaves no large buffer
    // behind for the life of the thread, on any way out.
    struct Trim {
        // Runs on each return and when an exception passes; a buffer of up to 4096 terms is kept
        // for the next row.
        ~Trim() {
            if (scratch.capacity() > 4096) {
                // Fresh vectors: `= {}` would only clear.
                scratch = std::vector<ReadTerm>();
                hashes = std::vector<std::uint64_t>();
            }
        }
    } trim;
    // Clearing keeps the capacity gained by earlier rows.
    scratch.clear();
    // The copy holds the current token and the line flags, so assigning it back undoes all the
    // reading since.
    const Lexer snapshot = lexer;
    ReadTerm term;
    Location where;
    if (!ReadSignedTerm(lexer, term, where)) {
        lexer = snapshot;
        return std::nullopt;
    }
    // The place of the first number or name, not of its sign, which is also where Wrap would
    // locate the tree.
    const Location location = where;
    scratch.push_back(term);
    while (true) {
        const char op = PunctChar(lexer.current);
        // Whatever stops the loop, such as "<=", stays the current token for the caller.
        if (op != '+' && op != '-') break;
        lexer.Advance();
        if (!ReadSignedTerm(lexer, term, where)) {
            lexer = snapshot;
            return std::nullopt;
        }
        // The tree negates the whole term after a minus between terms.
        if (op == '-') term.coefficient = -term.coefficient;
        // In "x - -2 y" the second term is read as -2, and the minus between the terms has turned
        // it into 2 by now.
        scratch.push_back(term);
    }
    // Every name's hash first and its bucket fetched, then the look-ups.
    hashes.resize(scratch.size());
    for (std::size_t k = 0; k < scratch.size(); ++k) {
        // A lone number has no name. Its slot in hashes may hold a stale value, but the second
        // loop tests the name before using the hash.
        if (scratch[k].name.empty()) continue;
        hashes[k] = NameHash{}(scratch[k].name);
        lexer.names->Prefetch(hashes[k]);
    }
    std::vector<LinearTerm> terms(scratch.size());
    for (std::size_t k = 0; k < scratch.size(); ++k) {
        const ReadTerm &t = scratch[k];
        // Names are interned in the order of the row, and kNone marks a constant.
        const std::uint32_t name = t.name.empty() ? NameTable::kNone : lexer.names->Intern(t.name, hashes[k]);
        terms[k] = LinearTerm{name, t.coefficient};
    }
    return Expr{Linear{std::move(terms), location}};
}

// When the flat reading fails, the terms gather in a single Sum, and a subtraction is a Negate
// around its term: "x * y - z + 2" gives Sum(Product(x, y), Negate(z), 2).
ExprResult ParseExpression(Lexer &lexer, unsigned depth) {
    if (std::optional<Expr> linear = TryParseLinear(lexer)) return std::move(*linear);
    ExprResult first = ParseTerm(lexer, depth);
    if (IsError(first)) return first;
    std::vector<Expr> terms;
    terms.push_back(std::get<Expr>(std::move(first)));
    while (true) {
        bool negate = false;
        if (TryConsumePunct(lexer, "+")) {
        } else if (TryConsumePunct(lexer, "-")) {
            negate = true;
        } else {
            break;
        }
        // The whole term is read before the sign applies, so "- b * c" negates the product.
        ExprResult term = ParseTerm(lexer, depth);
        if (IsError(term)) return term;
        Expr e = std::get<Expr>(std::move(term));
        if (negate) {
            std::vector<Expr> one;
            one.push_back(std::move(e));
            e = Wrap<Negate>(std::move(one));
        }
        terms.push_back(std::move(e));
    }
    // One term needs no Sum around it, which keeps the tree shallow.
    if (terms.size() == 1) return std::move(terms.front());
    return Wrap<Sum>(std::move(terms));
}

// Division becomes a factor of its own: "x / 4 * y" gives Product(x, Reciprocal(4), y), so "*" and
// "/" take effect from left to right.
ExprResult ParseTerm(Lexer &lexer, unsigned depth) {
    ExprResult first = ParseFactor(lexer, depth);
    if (IsError(first)) return first;
    std::vector<Expr> factors;
    factors.push_back(std::get<Expr>(std::move(first)));
    while (true) {
        bool reciprocal = false;
        if (TryConsumePunct(lexer, "*")) {
        } else if (TryConsumePunct(lexer, "/")) {
            reciprocal = true;
        } else {
            break;
        }
        ExprResult factor = ParseFactor(lexer, depth);
        if (IsError(factor)) return factor;
        Expr e = std::get<Expr>(std::move(factor));
        if (reciprocal) {
            std::vector<Expr> one;
            one.push_back(std::move(e));
            e = Wrap<Reciprocal>(std::move(one));
        }
        factors.push_back(std::move(e));
    }
    if (factors.size() == 1) return std::move(factors.front());
    return Wrap<Product>(std::move(factors));
}

// Tries a signed number followed by a power first, the implied product, so "- 2 x ^ 2" is -2 times
// the square of x. Otherwise it rewinds and reads the sign as an operator on a whole power, so "-
// 2 ^ 2" is -(2 ^ 2), or -4.
ExprResult ParseFactor(Lexer &lexer, unsigned depth) {
    const Lexer snapshot = lexer;
    double sign = 1.0;
    if (TryConsumePunct(lexer, "+")) {
    } else if (TryConsumePunct(lexer, "-")) {
        sign = -1.0;
    }
    if (const NumLiteral *current = std::get_if<NumLiteral>(&lexer.current.kind)) {
        // Copied, since Advance replaces the token that current points into.
        const NumLiteral literal = *current;
        lexer.Advance();
        // Tried only where a primary can start, so that no message is
        // composed for a number that stands alone.
        if (StartsPrimary(lexer.current)) {
            ExprResult power = ParsePower(lexer, depth);
            // An error is dropped here, not returned: the rewind below lets the number stand alone
            // and leaves the token after it to the caller.
            if (!IsError(power)) {
                std::vector<Expr> operands;
                operands.push_back(Expr{Number{sign * literal.value, literal.location}});
                operands.push_back(std::get<Expr>(std::move(power)));
                return Wrap<Product>(std::move(operands));
            }
        }
    }
    // This also gives back the sign consumed above, which is now read a second time.
    lexer = snapshot;
    if (TryConsumePunct(lexer, "+")) return ParsePower(lexer, depth);
    if (TryConsumePunct(lexer, "-")) {
        ExprResult power = ParsePower(lexer, depth);
        if (IsError(power)) return power;
        std::vector<Expr> one;
        one.push_back(std::get<Expr>(std::move(power)));
        return Wrap<Negate>(std::move(one));
    }
    return ParsePower(lexer, depth);
}

// "a ^ b ^ c" stays one Power with three operands, and EvaluateExponent gives the chain its
// right-to-left meaning. Exponents are primaries, so a compound one needs brackets.
ExprResult ParsePower(Lexer &lexer, unsigned depth) {
    ExprResult first = ParsePrimary(lexer, depth);
    if (IsError(first)) return first;
    std::vector<Expr> operands;
    operands.push_back(std::get<Expr>(std::move(first)));
    while (TryConsumePunct(lexer, "^")) {
        ExprResult next = ParsePrimary(lexer, depth);
        if (IsError(next)) return next;
        operands.push_back(std::get<Expr>(std::move(next)));
    }
    if (operands.size() == 1) return std::move(operands.front());
    return Wrap<Power>(std::move(operands));
}

// Brackets are the one place where depth grows, and this bounds the recursion of the parser and,
// through the height of the tree, that of Evaluate. Starting from depth 0, kMaxNestingDepth nested
// brackets pass and one more is refused.
ExprResult ParsePrimary(Lexer &lexer, unsigned depth) {
    if (TryConsumePunct(lexer, "[")) {
        if (depth >= kMaxNestingDepth) {
            return Error{Format("expression nesting is too deep, exceeding the maximum depth {}", kMaxNestingDepth),
                         lexer.current.location()};
        }
        ExprResult inner = ParseExpression(lexer, depth + 1);
        if (IsError(inner)) return inner;
        PunctResult close = ExpectPunct(lexer, "]");
        if (Error *error = std::get_if<Error>(&close)) return std::move(*error);
        // Brackets leave no node behind; the grouping survives in the shape of the tree.
        return inner;
    }
    if (std::optional<Ident> ident = TryConsumeIdent(lexer)) return Expr{Identifier{ident->name, ident->location}};
    if (const NumLiteral *literal = std::get_if<NumLiteral>(&lexer.current.kind)) {
        // Built before Advance replaces the token that literal points into.
        Expr number{Number{literal->value, literal->location}};
        lexer.Advance();
        return number;
    }
    return Error{Format("unexpected token `{}`, expecting \"[\", identifier or number", lexer.current),
                 lexer.current.location()};
}

// Copies the leading bytes of the name into head; for a short name the rest of head stays zero.
// Comparing head then tells many names apart without a look at their text.
NameTable::Key::Key(std::string_view name) : view(name), head(0) {
    std::memcpy(&head, name.data(), std::min<std::size_t>(name.size(), sizeof head));
}

// For names that fit in head, length and head decide alone. The length is needed because "a" and
// "a" followed by a zero byte have the same head. Longer names go on to compare the bytes behind
// it.
bool NameTable::KeyEqual::operator()(const Key &a, const Key &b) const noexcept {
    const std::size_t n = a.view.size();
    if (n != b.view.size() || a.head != b.head) return false;
    return n <= sizeof a.head || std::memcmp(a.view.data() + sizeof a.head, b.view.data() + sizeof a.head,
                                             n - sizeof a.head) == 0;
}

// The hash must be the NameHash of this very name, or one name could end up under two numbers.
// Numbers are dense and start at 0: interning x, y, x gives 0, 1, 0.
std::uint32_t NameTable::Intern(std::string_view name, std::uint64_t hash) {
    // Freeze empties the map, so a look-up after it would hand out numbers from 0 again.
    if (frozen_) throw std::logic_error("a name interned after the name table was frozen");
    const auto next = static_cast<std::uint32_t>(numbers_.size());
    // A new key first views the caller's text; once inserted, it is pointed at the table's own
    // copy, so the caller's text need not outlive the table.
    auto [it, inserted] = numbers_.try_emplace_hashed(hash, Key(name), next);
    // Same bytes, so the same hash and head.
    if (inserted) it->first.view = Keep(name);
    return it->second;
}

// Trades the map for a plain list of names; calling it again does nothing.
void NameTable::Freeze() {
    if (frozen_) return;
    names_.reserve(numbers_.size());
    // The number is not consulted: a name's position matches its number only as long as the map
    // iterates in insertion order and no entry is erased.
    for (const auto &[key, number] : numbers_) names_.push_back(key.view);
    // The views in names_ stay valid, because their bytes lie in blocks_ and not in the map.
    numbers_ = {};
    frozen_ = true;
}

// Packs names end to end into large blocks. Growing blocks_ moves the pointers but not the bytes,
// so views handed out earlier stay good. After a ten-byte name a fresh block of 65536 bytes has
// 65526 left.
std::string_view NameTable::Keep(std::string_view name) {
    if (name.empty()) return {};
    if (name.size() > left_) {
        constexpr std::size_t kBlock = 64 * 1024;
        // A name longer than a block gets one of exactly its own size; what was left of the
        // previous block is given up.
        left_ = std::max(kBlock, name.size());
        blocks_.emplace_back(new char[left_]);
        free_ = blocks_.back().get();
    }
    std::memcpy(free_, name.data(), name.size());
    const std::string_view kept(free_, name.size());
    free_ += name.size();
    left_ -= name.size();
    return kept;
}

// Brings both arrays up to the number of interned names, since the parser interns without telling
// this table. Existing entries keep their values.
void VariableTable::Grow() {
    ids.resize(names.size(), kNotCreated);
    declared.resize(names.size(), VariableType::Real);
}

// Has to come before the variable's first use, because GetOrCreate reads the type once, at
// creation. A second declaration before that replaces the first.
void VariableTable::Declare(std::string_view name, VariableType type) {
    const std::uint32_t number = names.Intern(name);
    Grow();
    declared[number] = type;
}

// A variable is allocated on first use, not when its name is interned, so a name that is merely
// declared takes none.
IndexType VariableTable::GetOrCreate(std::uint32_t number) {
    if (number >= ids.size()) Grow();
    IndexType &id = ids[number];
    if (id != kNotCreated) return id;
    id = allocator->Allocate(declared[number], std::nullopt, std::nullopt, names.name(number));
    // In the LP format a variable is non-negative unless its bounds say otherwise.
    allocator->record(id).SetLowerBound(0.0);
    return id;
}

// The route for names the tree kept as text; a Linear term already comes with its number.
Poly VariableTable::Variable(std::string_view name) { return Poly(allocator, Symbols{GetOrCreate(name)}); }

// Turns a chain of exponents into one number. Each must be constant, not negative and whole within
// tolerance. For "x ^ 3 ^ 2" the values are 3 and 2, and the fold goes from 1 to 2 ^ 1 = 2 and
// then 3 ^ 2 = 9, giving x ^ 9.
std::variant<double, Error> EvaluateExponent(std::span<const Expr> exponents, VariableTable &table) {
    std::vector<double> values;
    values.reserve(exponents.size());
    for (const Expr &e : exponents) {
        PolyResult r = Evaluate(e, table);
        if (Error *error = std::get_if<Error>(&r)) return std::move(*error);
        const std::optional<double> b = AsNumber(std::get<Poly>(r));
        if (!b) return Error{"rhs of exponentiation must be a number", e.location()};
        if (*b < 0) return Error{"rhs of exponentiation must be positive", e.location()};
        const double m = RoundHalfAway(*b);
        // Two one-sided tests together bound the distance to the rounded value, which is the one
        // stored.
        if (!(IsAtMostWithinTolerance(m, *b) && IsAtMostWithinTolerance(*b, m)))
            return Error{"rhs of exponentiation must be an integer", e.location()};
        values.push_back(m);
    }
    // Folded from the right, iteratively, so a long chain costs no stack.
    double result = 1.0;
    // An overflow becomes infinity here, which the Power case in Evaluate refuses.
    for (auto it = values.rbegin(); it != values.rend(); ++it) result = RoundHalfAway(std::pow(*it, result));
    return result;
}

// Evaluates operands from left to right and returns the first error. The same order settles which
// variables are created first.
PolyResult Evaluate(const Expr &expr, VariableTable &table) {
    struct Visitor {
        VariableTable &table;

        PolyResult operator()(const Sum &n) const {
            PolyResult first = Evaluate(n.operands.front(), table);
            if (first.index() == 1) return first;
            Poly sum = std::get<Poly>(std::move(first));
            for (std::size_t k = 1; k < n.operands.size(); ++k) {
                PolyResult next = Evaluate(n.operands[k], table);
                if (next.index() == 1) return next;
                sum += std::get<Poly>(std::move(next));
            }
            return sum;
        }
        PolyResult operator()(const Product &n) const {
            PolyResult first = Evaluate(n.operands.front(), table);
            if (first.index() == 1) return first;
            Poly product = std::get<Poly>(std::move(first));
            for (std::size_t k = 1; k < n.operands.size(); ++k) {
                PolyResult next = Evaluate(n.operands[k], table);
                if (next.index() == 1) return next;
                Poly &factor = std::get<Poly>(next);
                // A coefficient times a term is a scaling, not a product of
                // two polynomials.
                if (const std::optional<double> c = AsNumber(factor)) {
                    product *= *c;
                    // Scaling used just the number, so an allocator that the constant polynomial
                    // carries is passed on separately.
                    product.AdoptAllocator(factor.allocator());
                } else if (const std::optional<double> c = AsNumber(product)) {
                    // The mirrored case, as when 3 is followed by x: the factor is scaled and
                    // takes the product's place.
                    factor *= *c;
                    factor.AdoptAllocator(product.allocator());
                    product = std::move(factor);
                } else if (product.size() == 1 && factor.size() == 1 && product.allocator() == factor.allocator()) {
                    // One monomial times another, as in "3 x * y": no general product.
                    const Poly::Term a = product.FrontTerm(), b = factor.FrontTerm();
                    // For "3 x * 2 y" the coefficients give 3 * 2 = 6. Both a and b are copies, so
                    // replacing product does not disturb them.
                    product = Poly(product.allocator(), Poly::Term{MultiplySymbols(a.first, b.first, product),
                                                                    a.second * b.second});
                } else {
                    // Reached when a side has several terms or the two allocators differ.
                    product *= factor;
                }
            }
            return product;
        }
        PolyResult operator()(const Negate &n) const {
            PolyResult operand = Evaluate(n.operand.front(), table);
            if (operand.index() == 1) return operand;
            return -std::get<Poly>(operand);
        }
        // Division works by constants alone: for "x / 4" this yields 0.25, and Product then scales
        // x by it.
        PolyResult operator()(const Reciprocal &n) const {
            PolyResult operand = Evaluate(n.operand.front(), table);
            if (operand.index() == 1) return operand;
            const std::optional<double> c = AsNumber(std::get<Poly>(operand));
            if (!c) return Error{"rhs of division must be a number", n.location};
            // The test has a tolerance, so a divisor merely close to zero is refused too.
            if (IsWithinZeroTolerance(*c)) return Error{"division by zero", n.location};
            Poly result;
            result += 1.0 / *c;
            return result;
        }
        // The first operand is the base, and the others form the chain of exponents.
        PolyResult operator()(const Power &n) const {
            PolyResult base = Evaluate(n.operands.front(), table);
            if (base.index() == 1) return base;
            std::variant<double, Error> exponent =
                EvaluateExponent(std::span<const Expr>(n.operands).subspan(1), table);
            if (Error *error = std::get_if<Error>(&exponent)) return std::move(*error);
            const double e = std::get<double>(exponent);
            // 2^64 is the first double an unsigned 64-bit exponent cannot hold.
            if (!(e < 18446744073709551616.0)) return Error{"rhs of exponent is too large", n.location};
            // The check above must stay ahead of this cast, which is undefined for a value out of
            // range. Being written as a negation, it also stops infinity and NaN.
            return Pow(std::get<Poly>(base), static_cast<std::uint64_t>(e));
        }
        PolyResult operator()(const Identifier &n) const { return table.Variable(n.name); }
        // The terms enter the table one by one, in order, as the tree's sum
        // of one-term polynomials enters them.
        PolyResult operator()(const Linear &n) const {
            std::vector<Poly::Term> terms;
            terms.reserve(n.terms.size());
            bool named = false;
            for (const LinearTerm &t : n.terms) {
                const double coefficient = t.coefficient;  // a packed field binds no reference
                if (t.name == NameTable::kNone) {
                    terms.emplace_back(Symbols(), coefficient);
                } else {
                    terms.emplace_back(Symbols{table.GetOrCreate(t.name)}, coefficient);
                    named = true;
                }
            }
            // With a variable in the row, the sum is tied to the table's allocator from the start;
            // numbers alone give a polynomial made without one, as the Number case does.
            Poly sum = named ? Poly(table.allocator, 0.0) : Poly();
            sum.AddTerms(std::move(terms));
            return sum;
        }
        PolyResult operator()(const Number &n) const {
            Poly result;
            result += n.value;
            return result;
        }
    };
    return std::visit(Visitor{table}, expr.node);
}

}  // namespace libzel::loader::lp
