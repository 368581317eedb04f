// The sections of an LP file as read, without meaning: names are not looked
// up and bounds are not checked.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libzel/loader/lp_expression.hpp"
#include "libzel/loader/lp_lexer.hpp"

namespace libzel::loader::lp {

enum class Sense : std::uint8_t { Minimize = 0, Maximize = 1 };
enum class TypeSection : std::uint8_t { Binaries = 0, Generals = 1, Semis = 2 };

// Every row of a file is held as one of these until the model is built:
// kept to what the model and its messages need.
struct ConstraintStatement {
    std::string label;
    std::string_view op;
    Expr lhs;
    double rhs = 0.0;
    Location rhs_location;
};

// A side the statement does not name is absent: a one-sided statement
// leaves the other side of the variable as it is.
struct BoundStatement {
    std::string_view name;
    std::optional<double> lower;
    Location lower_location;
    std::optional<double> upper;
    Location upper_location;
    Location location;
};

struct VariableTypeEntry {
    std::string_view name;
    TypeSection section = TypeSection::Binaries;
};

struct ParsedFile {
    Sense sense = Sense::Minimize;
    std::string objective_label;
    Expr objective;
    Location objective_location;
    // Taken from the front while the model is built: each row's statement is
    // freed as its constraint is made, so the two are never all held at once.
    std::deque<ConstraintStatement> constraints;
    Location constraints_location;
    std::vector<BoundStatement> bounds;
    Location bounds_location;
    std::vector<VariableTypeEntry> variable_types;
    Location variable_types_location;
    Location location;
};

using ParseResult = std::variant<ParsedFile, Error>;

ParseResult ParseLpSections(Lexer &lexer);
std::optional<std::string> TryParseLabel(Lexer &lexer);

}  // namespace libzel::loader::lp
