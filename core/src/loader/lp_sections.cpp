/*
 * Parses the sections of an LP text, in a fixed order, from a Lexer into a ParsedFile: objective,
 * constraints, bounds, variable types and the closing keyword. ParseLpSections drives the work;
 * ReadConstraint and ReadBound each read one statement and return nullopt on failure, with the
 * lexer left wherever reading stopped. The caller copies the lexer before each statement and puts
 * the copy back on failure, so a statement that cannot be read ends its section instead of raising
 * an error. The tokens put back then reach the later sections, and the check for the end of the
 * text reports whatever none of them takes.
 */
#include "libzel/loader/lp_sections.hpp"

#include <cmath>
#include <utility>

namespace libzel::loader::lp {
namespace {

// The location is that of the literal, not of a sign before it.
struct SignedNumber {
    double value;
    Location location;
};

// At most one sign punctuator; the literal may carry its own.
std::optional<SignedNumber> ReadSignedNumber(Lexer &lexer) {
    double sign = 1.0;
    if (TryConsumePunct(lexer, "+")) {
    } else if (TryConsumePunct(lexer, "-")) {
        sign = -1.0;
    }
    // The sign and the literal's own value are multiplied: a minus before a literal of -3 gives 3.
    // A sign already taken is not put back when no number follows; the snapshot in ParseLpSections
    // undoes that.
    NumberResult number = ExpectNumber(lexer);
    const NumLiteral *literal = std::get_if<NumLiteral>(&number);
    if (literal == nullptr) return std::nullopt;
    return SignedNumber{sign * literal->value, literal->location};
}

std::optional<ConstraintStatement> ReadConstraint(Lexer &lexer) {
    ConstraintStatement statement;
    if (std::optional<std::string> label = TryParseLabel(lexer)) statement.label = std::move(*label);
    ExprResult lhs = ParseExpression(lexer, 0);
    // The expression's error is dropped: nullopt tells the caller that no further constraint can
    // be read from here.
    if (lhs.index() == 1) return std::nullopt;
    statement.lhs = std::get<Expr>(std::move(lhs));
    for (std::string_view op : {"=", "<", "<=", ">", ">="}) {
        if (TryConsumePunct(lexer, op)) {
            statement.op = op;
            break;
        }
    }
    if (statement.op.empty()) return std::nullopt;
    const std::optional<SignedNumber> rhs = ReadSignedNumber(lexer);
    if (!rhs) return std::nullopt;
    statement.rhs = rhs->value;
    statement.rhs_location = rhs->location;
    return statement;
}

std::optional<BoundStatement> ReadBound(Lexer &lexer) {
    BoundStatement statement;
    // Taken before anything is consumed, so it is the name's location; the form that starts with a
    // number replaces it below by that of the lower literal.
    statement.location = lexer.current.location();
    if (std::optional<Ident> name = TryConsumeIdent(lexer)) {
        statement.name = name->name;
        if (TryConsumePunct(lexer, "=")) {
            const std::optional<SignedNumber> v = ReadSignedNumber(lexer);
            if (!v) return std::nullopt;
            statement.lower = statement.upper = v->value;
            statement.lower_location = statement.upper_location = v->location;
        } else if (std::optional<Punct> le = TryConsumePunct(lexer, "<=")) {
            const std::optional<SignedNumber> v = ReadSignedNumber(lexer);
            if (!v) return std::nullopt;
            // The side that is not written gets the operator's location, and its value stays as
            // BoundStatement initializes it: x <= 5 sets upper to 5 and leaves lower alone.
            statement.lower_location = le->location;
            statement.upper = v->value;
            statement.upper_location = v->location;
        } else if (std::optional<Punct> ge = TryConsumePunct(lexer, ">=")) {
            const std::optional<SignedNumber> v = ReadSignedNumber(lexer);
            if (!v) return std::nullopt;
            statement.lower = v->value;
            statement.lower_location = v->location;
            statement.upper_location = ge->location;
        } else if (std::optional<Keyword> free = TryConsumeKeyword(lexer, "free")) {
            statement.lower = -HUGE_VAL;
            statement.upper = HUGE_VAL;
            statement.lower_location = statement.upper_location = free->location;
        } else {
            return std::nullopt;
        }
    } else {
        const std::optional<SignedNumber> l = ReadSignedNumber(lexer);
        // A bound that starts with a number needs both sides: 1 <= x <= 5 gives lower 1 and upper
        // 5, while 1 <= x alone fails.
        if (!l || ExpectPunct(lexer, "<=").index() == 1) return std::nullopt;
        IdentResult ident = ExpectIdent(lexer);
        if (ident.index() == 1 || ExpectPunct(lexer, "<=").index() == 1) return std::nullopt;
        const std::optional<SignedNumber> u = ReadSignedNumber(lexer);
        if (!u) return std::nullopt;
        statement.name = std::get<Ident>(ident).name;
        statement.lower = l->value;
        statement.lower_location = l->location;
        statement.upper = u->value;
        statement.upper_location = u->location;
        statement.location = l->location;
    }
    // A bound takes its line end with it, so a last line without a newline would be refused;
    // ReadLpText appends that newline.
    if (ExpectPunct(lexer, "\n").index() == 1) return std::nullopt;
    return statement;
}

}  // namespace

std::optional<std::string> TryParseLabel(Lexer &lexer) {
    // An identifier may also begin an expression, and the colon tells the two apart: for x + y the
    // name x is consumed, no colon follows, and the copy gives x back.
    const Lexer snapshot = lexer;
    const std::optional<Ident> name = TryConsumeIdent(lexer);
    if (name && TryConsumePunct(lexer, ":")) return std::string(name->name);
    lexer = snapshot;
    return std::nullopt;
}

ParseResult ParseLpSections(Lexer &lexer) {
    ParsedFile file;
    std::optional<Keyword> sense = TryConsumeKeyword(lexer, "minimize");
    if (!sense) {
        sense = TryConsumeKeyword(lexer, "maximize");
        if (sense) file.sense = Sense::Maximize;
    }
    if (sense) {
        file.objective_location = sense->location;
        if (std::optional<std::string> label = TryParseLabel(lexer)) file.objective_label = std::move(*label);
        ExprResult objective = ParseExpression(lexer, 0);
        if (Error *error = std::get_if<Error>(&objective)) return std::move(*error);
        file.objective = std::get<Expr>(std::move(objective));
    } else {
        // Without an objective the model gets the constant 0, placed at the current token.
        file.objective_location = lexer.current.location();
        file.objective = Expr{Number{0.0, file.objective_location}};
    }
    file.location = file.objective_location;

    if (std::optional<Keyword> keyword = TryConsumeKeyword(lexer, "subject to")) {
        file.constraints_location = keyword->location;
        while (true) {
            // For c1: x + y with no operator after it, the lexer goes back to c1, which no later
            // section accepts, so the final check reports c1.
            const Lexer snapshot = lexer;
            std::optional<ConstraintStatement> statement = ReadConstraint(lexer);
            if (!statement) {
                lexer = snapshot;
                break;
            }
            file.constraints.push_back(std::move(*statement));
        }
    }

    if (std::optional<Keyword> keyword = TryConsumeKeyword(lexer, "bounds")) {
        file.bounds_location = keyword->location;
        PunctResult line_end = ExpectPunct(lexer, "\n");
        if (Error *error = std::get_if<Error>(&line_end)) return std::move(*error);
        while (true) {
            while (TryConsumePunct(lexer, "\n")) {
            }
            // Taken after the blank lines, so these stay consumed when no bound follows.
            const Lexer snapshot = lexer;
            std::optional<BoundStatement> statement = ReadBound(lexer);
            if (!statement) {
                lexer = snapshot;
                break;
            }
            file.bounds.push_back(std::move(*statement));
        }
    }

    // The type sections may come in any order and more than once. Each name is stored with the
    // section it stands in, and repeated names are all kept.
    while (true) {
        std::optional<Keyword> keyword;
        TypeSection section = TypeSection::Binaries;
        if ((keyword = TryConsumeKeyword(lexer, "binaries"))) {
            section = TypeSection::Binaries;
        } else if ((keyword = TryConsumeKeyword(lexer, "generals"))) {
            section = TypeSection::Generals;
        } else if ((keyword = TryConsumeKeyword(lexer, "semis"))) {
            section = TypeSection::Semis;
        } else {
            break;
        }
        if (file.variable_types_location.empty()) file.variable_types_location = keyword->location;
        while (std::optional<Ident> name = TryConsumeIdent(lexer)) {
            file.variable_types.push_back({name->name, section});
        }
    }

    // The end keyword is tried first, so it is consumed whenever it is there, and a text with
    // nothing but it passes this check.
    if (!TryConsumeKeyword(lexer, "end") && file.objective_location.empty() && file.constraints_location.empty() &&
        file.bounds_location.empty() && file.variable_types_location.empty()) {
        return Error{"the file holds no section of the LP format", lexer.current.location()};
    }
    if (!std::holds_alternative<Eof>(lexer.current.kind)) {
        return Error{Format("unexpected token `{}`, expecting eof", lexer.current), lexer.current.location()};
    }
    return file;
}

}  // namespace libzel::loader::lp
