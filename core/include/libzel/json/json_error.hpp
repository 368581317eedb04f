// The failures of the JSON layer. All derive from std::runtime_error, so a
// caller that turns service answers into "Failed to parse JSON response: {}"
// catches them together with its own.
#pragma once

#include <stdexcept>
#include <string>

namespace libzel::json {

// A value of the wrong JSON kind or out of the target type's range.
class BadCast : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Text that is not strict JSON: "Read JSON error: {reason} at line {line},
// column {column}, pos {byte offset}", or "... at pos {byte offset}" when no
// line can be found (no text at all).
class ReadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A document that cannot be written ("write JSON error: {}").
class WriteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace libzel::json
