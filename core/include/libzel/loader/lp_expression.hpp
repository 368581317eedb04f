// Expressions of the LP reader: a recursive-descent parser into trees, and
// their evaluation into polynomials over one read's variable table.
//
// Parsing never creates variables and evaluation never reads tokens. Every
// node is located at the leftmost identifier or literal it covers.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <unordered_map>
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
    std::string name;
    Location location;
};
struct Number {
    double value = 0.0;
    Location location;
};

struct Expr {
    std::variant<Sum, Product, Negate, Reciprocal, Power, Identifier, Number> node;

    Location location() const;
};

using ExprResult = std::variant<Expr, Error>;
using PolyResult = std::variant<Poly, Error>;

// Brackets deeper than this are refused.
inline constexpr unsigned kMaxNestingDepth = 64;

ExprResult ParseExpression(Lexer &lexer, unsigned depth);
ExprResult ParseTerm(Lexer &lexer, unsigned depth);
ExprResult ParseFactor(Lexer &lexer, unsigned depth);
ExprResult ParsePower(Lexer &lexer, unsigned depth);
ExprResult ParsePrimary(Lexer &lexer, unsigned depth);

struct VariableTable {
    std::shared_ptr<VariableAllocator> allocator;
    std::unordered_map<std::string, Poly> variables;
    std::unordered_map<std::string, VariableType> declared_types;

    // The name's variable, created on first sight with its declared type
    // (Real when none) and the lower bound 0.
    Poly &GetOrCreate(const std::string &name);
};

PolyResult Evaluate(const Expr &expr, VariableTable &table);
std::variant<double, Error> EvaluateExponent(std::span<const Expr> exponents, VariableTable &table);

}  // namespace libzel::loader::lp
