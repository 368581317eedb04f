// Tokens of the LP reader and the token stream every LP parse function
// shares.
//
// Invariants:
// 1. Locations, identifier names and punctuator texts are views of the text
//    the caller keeps alive for the whole read (keyword names view static
//    strings); an empty view stands for no position.
// 2. A copy of a Lexer is a complete snapshot: assigning it back restores
//    the look-ahead, the remaining text and both flags.
// 3. Reading never fails: bad input becomes Invalid tokens, which no parse
//    operation accepts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "libzel/format.hpp"

namespace libzel::loader::lp {

using Location = std::string_view;

struct Error {
    std::string message;
    Location location;
};

struct Ident {
    std::string_view name;
    Location location;
};
struct Keyword {
    std::string_view name;
    Location location;
};
struct NumLiteral {
    double value = 0.0;
    Location location;
};
struct Punct {
    std::string_view text;
    Location location;
};
struct Eof {
    Location location;
};
// The text that cannot start a token; its message is composed when shown,
// so that every token is a plain value.
struct Invalid {
    enum class Reason : std::uint8_t { Character, LongIdentifier, BrokenUtf8 };
    Reason reason = Reason::Character;
    Location location;

    std::string message() const;
};

struct Token {
    std::variant<Ident, Keyword, NumLiteral, Punct, Eof, Invalid> kind;
    std::string_view rest;

    Location location() const;
};

class NameTable;

struct Lexer {
    Token current;
    bool at_line_start = true;
    bool in_bounds = false;
    // Where linear sums intern their names; without one every expression
    // is read as a tree.
    NameTable *names = nullptr;

    // Primed over the whole text.
    explicit Lexer(std::string_view text);
    void Advance();
};

inline constexpr std::size_t kMaxIdentifierLength = 255;

Token NextLpToken(Lexer &lexer, std::string_view &rest);

std::optional<Keyword> TryConsumeKeyword(Lexer &lexer, std::string_view name);
std::optional<Punct> TryConsumePunct(Lexer &lexer, std::string_view text);
std::optional<Ident> TryConsumeIdent(Lexer &lexer);

using IdentResult = std::variant<Ident, Error>;
using PunctResult = std::variant<Punct, Error>;
using NumberResult = std::variant<NumLiteral, Error>;

IdentResult ExpectIdent(Lexer &lexer);
PunctResult ExpectPunct(Lexer &lexer, std::string_view text);
NumberResult ExpectNumber(Lexer &lexer);

std::string FormatLpToken(const Token &token);

}  // namespace libzel::loader::lp

template <>
struct fmt::formatter<libzel::loader::lp::Token> {
    constexpr auto parse(fmt::format_parse_context &ctx) -> decltype(ctx.begin()) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it != '}') throw fmt::format_error("invalid format");
        return it;
    }
    auto format(const libzel::loader::lp::Token &token, format_context &ctx) const -> decltype(ctx.out()) {
        const std::string text = libzel::loader::lp::FormatLpToken(token);
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};
