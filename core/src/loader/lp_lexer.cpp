/*
 * Cuts LP-format text into tokens that view the text instead of copying it. A Lexer holds one
 * current token, whose rest is the text still to be read; Advance replaces that token through
 * ReadToken, and the TryConsume and Expect functions are built on Advance. Two flags make the
 * reading depend on context: at_line_start lets section words be keywords, and in_bounds turns
 * line ends into tokens. The order of the tests in ReadToken decides what a piece of text becomes.
 * Bad input yields an Invalid token or an Error value, and the text must outlive the tokens.
 */
#include "libzel/loader/lp_lexer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "libzel/ascii_case.hpp"
#include "libzel/utf8.hpp"

namespace libzel::loader::lp {
namespace {


// The characters that end a word are punctuators too, but not the other way round: parentheses and
// the comma start no name and yet may stand inside one, so "x(1,2)" is a single name.
constexpr std::string_view kWordEnding = "+-*/^[]:";
constexpr std::string_view kPunctuators = "+-*/^<>=()[],:";

// Membership in one of the sets above, by character: asked for every token.
struct CharSet {
    // One entry for each byte value. Lookups go through unsigned char, because a plain char may be
    // negative.
    bool member[256] = {};
    constexpr explicit CharSet(std::string_view chars) {
        for (char c : chars) member[static_cast<unsigned char>(c)] = true;
    }
    constexpr bool operator()(unsigned char c) const { return member[c]; }
};
constexpr CharSet IsWordEnding(kWordEnding);
constexpr CharSet IsPunctuator(kPunctuators);

// The newline is not a blank here, since ReadToken gives it a meaning of its own.
bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool IsLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsPunctuation(unsigned char c) { return c > ' ' && c < 0x7F && !IsLetter(c) && !IsDigit(c); }

// A digit starts no name, which lets "3x" split into 3 and x. Bytes from 0x80 up are let in here,
// and IdentifierToken checks their UTF-8 later.
bool IsIdentifierStart(unsigned char c) {
    return IsLetter(c) || c >= 0x80 ||
           (IsPunctuation(c) && !IsPunctuator(c));
}

bool IsIdentifierContinuation(unsigned char c) {
    return IsLetter(c) || IsDigit(c) || c >= 0x80 ||
           (IsPunctuation(c) && !IsWordEnding(c));
}

// Can be 0 in general, but is at least 1 where IsIdentifierStart holds, because kWordEnding is a
// subset of kPunctuators. ReadToken relies on that to move forward.
std::size_t ContinuationRun(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() && IsIdentifierContinuation(static_cast<unsigned char>(text[n]))) ++n;
    return n;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && detail::EqualIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// The length of the number literal at the start of `text`, 0 when none.
std::size_t LiteralLength(std::string_view text) {
    std::size_t k = 0;
    if (k < text.size() && text[k] == '-') ++k;
    const std::string_view body = text.substr(k);
    // The longer word goes first, or "infinity" would be cut after "inf".
    if (StartsWithIgnoringCase(body, "infinity")) return k + 8;
    if (StartsWithIgnoringCase(body, "inf")) return k + 3;
    if (StartsWithIgnoringCase(body, "nan")) {
        std::size_t n = k + 3;
        // "nan(12)" is taken whole, seven characters; without the closing parenthesis just "nan"
        // counts.
        if (n < text.size() && text[n] == '(') {
            std::size_t m = n + 1;
            while (m < text.size() && (IsLetter(text[m]) || IsDigit(text[m]) || text[m] == '_')) ++m;
            if (m < text.size() && text[m] == ')') n = m + 1;
        }
        return n;
    }
    std::size_t n = k;
    // Counts the digits on both sides of the point, so "5." and ".5" are numbers while a lone "."
    // or "-" is not.
    std::size_t digits = 0;
    while (n < text.size() && IsDigit(text[n])) ++n, ++digits;
    if (n < text.size() && text[n] == '.') {
        ++n;
        while (n < text.size() && IsDigit(text[n])) ++n, ++digits;
    }
    if (digits == 0) return 0;
    if (n < text.size() && (text[n] == 'e' || text[n] == 'E')) {
        // The exponent belongs to the number only if it has a digit: "3e5" is taken whole, while
        // "3exp" gives 3 and leaves "exp".
        std::size_t m = n + 1;
        if (m < text.size() && (text[m] == '+' || text[m] == '-')) ++m;
        const std::size_t first_digit = m;
        while (m < text.size() && IsDigit(text[m])) ++m;
        if (m > first_digit) n = m;
    }
    return n;
}

// The value of a literal, or nothing when it is out of range: too large for
// a double, or a non-zero decimal that would become zero.
std::optional<double> LiteralValue(std::string_view literal) {
    // from_chars may leave value unwritten on a range error; starting from 0.0 puts that case
    // among the refused ones below.
    double value = 0.0;
    const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
    // Text left over after a successful conversion means that the literal as a whole is no number.
    // Error codes are dealt with further down.
    if (end != literal.data() + literal.size() && ec == std::errc()) return std::nullopt;
    std::string_view body = literal;
    if (!body.empty() && body.front() == '-') body.remove_prefix(1);
    const bool is_word = !body.empty() && IsLetter(body.front());
    // Words get their value from the spelling and the sign, whatever from_chars made of them.
    if (is_word) {
        if (StartsWithIgnoringCase(body, "nan")) return literal.front() == '-' ? -std::nan("") : std::nan("");
        return literal.front() == '-' ? -HUGE_VAL : HUGE_VAL;
    }
    if (ec == std::errc::invalid_argument) return std::nullopt;
    if (ec == std::errc::result_out_of_range || std::isinf(value)) {
        // Underflow to a subnormal is fine; overflow and underflow to zero are not.
        if (ec == std::errc::result_out_of_range && std::isfinite(value) && value != 0.0) return value;
        return std::nullopt;
    }
    // Catches an underflow that raised no error: "1e-400" has a 1 in its mantissa and so cannot be
    // zero, while "0e5" is a true zero. The digits of the exponent are left out of the search.
    if (value == 0.0) {
        const std::size_t exponent = body.find_first_of("eE");
        const std::string_view mantissa = body.substr(0, exponent);
        if (mantissa.find_first_of("123456789") != std::string_view::npos) return std::nullopt;
    }
    return value;
}

// The keyword a word stands for, or empty: "free" anywhere, the section
// words only at the start of a line.
std::string_view KeywordName(std::string_view word, bool at_line_start) {
    struct Spelling {
        std::string_view word, name;
    };
    // Several spellings share one name, so a caller compares with "minimize" whether the text says
    // "min" or "minimum". The longest spelling has eight letters; a longer one would need the
    // limit below raised.
    static constexpr Spelling kSections[] = {
        {"minimize", "minimize"}, {"minimum", "minimize"}, {"min", "minimize"},   {"maximize", "maximize"},
        {"maximum", "maximize"},  {"max", "maximize"},     {"binaries", "binaries"}, {"binary", "binaries"},
        {"bin", "binaries"},      {"generals", "generals"}, {"general", "generals"}, {"gen", "generals"},
        {"semis", "semis"},       {"semi", "semis"},       {"bounds", "bounds"},     {"end", "end"},
    };
    // Every keyword is short; most identifiers are not keywords at all.
    if (word.size() > 8) return {};
    // Tested ahead of the line start check, since "free" follows a variable's name in a bound.
    if (detail::EqualIgnoringAsciiCase(word, "free")) return "free";
    if (!at_line_start) return {};
    for (const Spelling &s : kSections) {
        if (detail::EqualIgnoringAsciiCase(word, s.word)) return s.name;
    }
    return {};
}

// Writes the token where it is kept: a token returned by value and copied
// costs more than reading it.
template <typename Kind>
void Make(Token &out, Kind kind, std::string_view rest) {
    // The next Advance resumes at rest, so the caller must have removed the token from it already.
    out.kind.template emplace<Kind>(kind);
    out.rest = rest;
}

// The punctuator at the start of `rest`.
void PunctToken(Lexer &lexer, std::string_view &rest, Token &out) {
    // Just "<=" and ">=" are two characters long; "=<" comes out as two punctuators.
    const std::size_t n = rest.starts_with("<=") || rest.starts_with(">=") ? 2 : 1;
    const Location where = rest.substr(0, n);
    rest.remove_prefix(n);
    lexer.at_line_start = false;
    return Make(out, Punct{where, where}, rest);
}

// The identifier `run` at the start of `rest`, or the refusal of a long one.
void IdentifierToken(Lexer &lexer, Location run, std::string_view &rest, Token &out) {
    // Removed first, so that a refused name is skipped whole and reading goes on behind it.
    rest.remove_prefix(run.size());
    lexer.at_line_start = false;
    if (run.size() > kMaxIdentifierLength) return Make(out, Invalid{Invalid::Reason::LongIdentifier, run}, rest);
    // A name becomes a Python str: bytes of another encoding are refused
    // here, where the file's line and column can still be shown.
    if (const std::size_t broken = detail::FindBrokenUtf8(run); broken != std::string_view::npos) {
        // Narrows the location to the broken bytes, although the whole run has been consumed.
        const Location bytes = run.substr(broken, detail::ReadUtf8Prefix(run.substr(broken)).length);
        return Make(out, Invalid{Invalid::Reason::BrokenUtf8, bytes}, rest);
    }
    return Make(out, Ident{run, run}, rest);
}

}  // namespace

// A long identifier is quoted by its first 32 bytes, so the message stays short however long the
// word is.
std::string Invalid::message() const {
    if (reason == Reason::LongIdentifier) {
        return Format("identifier is too long ({} characters, max {}): \"{}...\"", location.size(),
                      kMaxIdentifierLength, location.substr(0, 32));
    }
    if (reason == Reason::BrokenUtf8) return "a name must be UTF-8 text";
    return Format("invalid character \"{}\"", location);
}

Location Token::location() const {
    return std::visit([](const auto &k) { return k.location; }, kind);
}

namespace {

// The body of NextLpToken, internal so that Advance gets it inlined.
void ReadToken(Lexer &lexer, std::string_view &rest, Token &out) {
    // Repeats over text that makes no token: blanks, comments and, outside the bounds section,
    // line ends. Each turn returns or removes at least one byte, so the loop ends.
    while (true) {
        if (rest.empty()) return Make(out, Eof{}, rest);
        const unsigned char c = static_cast<unsigned char>(rest.front());
        if (IsBlank(c)) {
            std::size_t n = 0;
            while (n < rest.size() && IsBlank(static_cast<unsigned char>(rest[n]))) ++n;
            rest.remove_prefix(n);
            // A blank clears the flag too, so a section word counts only in the first column: an
            // indented "end" is a plain name.
            lexer.at_line_start = false;
            continue;
        }
        if (c == '\\') {
            const std::size_t n = rest.find('\n');
            // Stops short of the newline, which the next turn has to see to set at_line_start.
            rest.remove_prefix(n == std::string_view::npos ? rest.size() : n);
            lexer.at_line_start = false;
            continue;
        }
        if (c == '\n') {
            // A run of newlines counts as one and is located at its first character.
            const std::string_view first = rest.substr(0, 1);
            std::size_t n = 0;
            while (n < rest.size() && rest[n] == '\n') ++n;
            rest.remove_prefix(n);
            lexer.at_line_start = true;
            // In the bounds section a line end separates entries, so it becomes a token; elsewhere
            // an expression may run over several lines.
            if (lexer.in_bounds) return Make(out, Punct{first, first}, rest);
            continue;
        }
        if (lexer.at_line_start) {
            // Matched against the raw text, because a form with a blank in it is no single word.
            // "st." has to come before "st", or the dot would be left behind.
            for (std::string_view form : {"subject to", "such that", "s.t.", "st.", "st"}) {
                if (StartsWithIgnoringCase(rest, form)) {
                    const Location where = rest.substr(0, form.size());
                    rest.remove_prefix(form.size());
                    lexer.at_line_start = lexer.in_bounds = false;
                    return Make(out, Keyword{std::string_view("subject to"), where}, rest);
                }
            }
            // Matched as a whole because the hyphen ends a word: KeywordName would see just "semi"
            // and leave "-continuous" unread.
            if (StartsWithIgnoringCase(rest, "semi-continuous")) {
                const Location where = rest.substr(0, 15);
                rest.remove_prefix(15);
                lexer.at_line_start = lexer.in_bounds = false;
                return Make(out, Keyword{std::string_view("semis"), where}, rest);
            }
        }
        if (IsLetter(c)) {
            const Location word_text = rest.substr(0, ContinuationRun(rest));
            const std::string_view name = KeywordName(word_text, lexer.at_line_start);
            if (!name.empty()) {
                rest.remove_prefix(word_text.size());
                lexer.at_line_start = false;
                // "bounds" turns the line end tokens on and another section word turns them off.
                // "free" occurs inside that section, so it leaves the flag alone.
                if (name == "bounds") {
                    lexer.in_bounds = true;
                } else if (name != "free") {
                    lexer.in_bounds = false;
                }
                return Make(out, Keyword{name, word_text}, rest);
            }
            // Only "inf" and "nan" make a number of a word.
            const bool may_be_number = c == 'i' || c == 'I' || c == 'n' || c == 'N';
            if (!may_be_number) return IdentifierToken(lexer, word_text, rest, out);
        }
        // A punctuator other than '-' starts no literal and no identifier.
        if (c != '-' && IsPunctuator(c)) return PunctToken(lexer, rest, out);
        // A minus directly before a digit is part of the number, so "-3" is one token and "- 3" is
        // two.
        if (const std::size_t n = LiteralLength(rest); n > 0) {
            // "info" begins with the literal "inf" but goes on as a word, so it stays a name. A
            // literal that begins with a digit is exempt, as in "3x".
            const bool glued =
                IsLetter(c) && n < rest.size() && IsIdentifierContinuation(static_cast<unsigned char>(rest[n]));
            if (!glued) {
                // A value out of range is not taken; if the text starts with a digit, it then
                // reaches the Invalid token at the bottom.
                if (const std::optional<double> value = LiteralValue(rest.substr(0, n))) {
                    const Location where = rest.substr(0, n);
                    rest.remove_prefix(n);
                    lexer.at_line_start = false;
                    return Make(out, NumLiteral{*value, where}, rest);
                }
            }
        }
        // The one punctuator that can get here is "-", when no number was taken after it.
        if (IsPunctuator(c)) return PunctToken(lexer, rest, out);
        if (IsIdentifierStart(c)) return IdentifierToken(lexer, rest.substr(0, ContinuationRun(rest)), rest, out);
        // What is left, such as a control character. One byte is removed, so the next call moves
        // on.
        const Location where = rest.substr(0, 1);
        rest.remove_prefix(1);
        lexer.at_line_start = false;
        return Make(out, Invalid{Invalid::Reason::Character, where}, rest);
    }
}

}  // namespace

// Reads from the caller's own position and leaves lexer.current alone, though the line flags of
// the lexer still change.
Token NextLpToken(Lexer &lexer, std::string_view &rest) {
    Token token;
    ReadToken(lexer, rest, token);
    return token;
}

// The first token is read at once, so current can be tested right after construction; empty text
// gives Eof.
Lexer::Lexer(std::string_view text) {
    ReadToken(*this, text, current);
}

void Lexer::Advance() {
    // Copied, because ReadToken overwrites the token that stores this position. At Eof the rest is
    // empty, so advancing again gives Eof again.
    std::string_view rest = current.rest;
    ReadToken(*this, rest, current);
}

// The name is the shared form from KeywordName, "minimize" and not "min". On a mismatch nothing is
// consumed.
std::optional<Keyword> TryConsumeKeyword(Lexer &lexer, std::string_view name) {
    const Keyword *keyword = std::get_if<Keyword>(&lexer.current.kind);
    if (keyword == nullptr || keyword->name != name) return std::nullopt;
    // Copied before Advance overwrites the token that the pointer refers to; the functions below
    // do the same.
    Keyword result = *keyword;
    lexer.Advance();
    return result;
}

// Compares the full text, so "<" does not match "<=".
std::optional<Punct> TryConsumePunct(Lexer &lexer, std::string_view text) {
    const Punct *punct = std::get_if<Punct>(&lexer.current.kind);
    if (punct == nullptr || punct->text != text) return std::nullopt;
    Punct result = *punct;
    lexer.Advance();
    return result;
}

std::optional<Ident> TryConsumeIdent(Lexer &lexer) {
    const Ident *ident = std::get_if<Ident>(&lexer.current.kind);
    if (ident == nullptr) return std::nullopt;
    Ident result = *ident;
    lexer.Advance();
    return result;
}

// A failure consumes nothing, so the error names and locates the very token that did not fit.
IdentResult ExpectIdent(Lexer &lexer) {
    if (std::optional<Ident> ident = TryConsumeIdent(lexer)) return std::move(*ident);
    return Error{Format("unexpected token `{}`, expecting identifier", lexer.current), lexer.current.location()};
}

PunctResult ExpectPunct(Lexer &lexer, std::string_view text) {
    if (std::optional<Punct> punct = TryConsumePunct(lexer, text)) return *punct;
    return Error{Format("unexpected token `{}`, expecting punctuator \"{}\"", lexer.current, text),
                 lexer.current.location()};
}

// Takes "-3" as one number, but refuses a separate "-" token in front of a number.
NumberResult ExpectNumber(Lexer &lexer) {
    if (const NumLiteral *number = std::get_if<NumLiteral>(&lexer.current.kind)) {
        NumLiteral result = *number;
        lexer.Advance();
        return result;
    }
    return Error{Format("unexpected token `{}`, expecting number", lexer.current), lexer.current.location()};
}

// A keyword is shown by its shared name, not by the spelling in the text.
std::string FormatLpToken(const Token &token) {
    struct Formatter {
        std::string operator()(const Ident &t) const { return Format("Ident(\"{}\")", t.name); }
        std::string operator()(const Keyword &t) const { return Format("Keyword(\"{}\")", t.name); }
        std::string operator()(const NumLiteral &t) const { return Format("NumLiteral({})", t.value); }
        std::string operator()(const Punct &t) const {
            // In the bounds section a line end is a punctuator too; escaping it keeps the output
            // on one line.
            std::string escaped;
            for (char c : t.text) {
                switch (c) {
                    case '\t': escaped += "\\t"; break;
                    case '\n': escaped += "\\n"; break;
                    case '"': escaped += "\\\""; break;
                    case '\\': escaped += "\\\\"; break;
                    default: escaped += c;
                }
            }
            return Format("Punct(\"{}\")", escaped);
        }
        std::string operator()(const Eof &) const { return "Eof()"; }
        std::string operator()(const Invalid &t) const { return Format("Invalid(\"{}\")", t.message()); }
    };
    return std::visit(Formatter{}, token.kind);
}

}  // namespace libzel::loader::lp
