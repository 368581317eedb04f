// Reading strict JSON into a read-only document and casting its values to
// C++ types.
//
// Invariants:
// 1. Value, Object and Array are views into the Document that parsed them
//    and are valid while it lives; casts copy what they return.
// 2. Casts are strict about kinds and ranges and fail with BadCast; the
//    message names the target type and the JSON kind met:
//    "{type} is not constructible from JSON {kind}", kind one of object,
//    null, bool, number (a real), integer, string, array; a value out of an
//    integer type's range: "overflow detected: {type} is not constructible
//    from JSON integer {value}".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libzel/json/json_error.hpp"

struct yyjson_doc;
struct yyjson_val;

namespace libzel::json {

enum class ValueKind : std::uint8_t { Null, Bool, Integer, Real, String, Array, Object };

class Object;
class Array;

class Value {
  public:
    explicit Value(yyjson_val *value) noexcept : value_(value) {}

    ValueKind kind() const noexcept;
    bool IsObject() const noexcept { return kind() == ValueKind::Object; }
    bool IsString() const noexcept { return kind() == ValueKind::String; }
    // The word the cast messages use for this value's kind.
    std::string_view KindName() const noexcept;
    // The text of a string value; only for IsString().
    std::string_view StringView() const noexcept;
    // BadCast "Could not cast to JSON object" for any other kind.
    Object AsObject() const;
    // BadCast "{type_name} is not constructible from JSON {kind}" otherwise.
    Array AsArray(std::string_view type_name) const;
    // The value written back compactly, or indented by four spaces per level.
    std::string Write(bool indented = false) const;

    yyjson_val *raw() const noexcept { return value_; }

  private:
    yyjson_val *value_;
};

// "{type_name} is not constructible from JSON {kind of value}".
[[noreturn]] void ThrowNotConstructible(std::string_view type_name, Value value);

struct Member {
    std::string_view key;
    Value value;
};

// The members of an object in document order.
class Object {
  public:
    class iterator {
      public:
        Member operator*() const noexcept;
        iterator &operator++() noexcept;
        friend bool operator==(const iterator &a, const iterator &b) noexcept { return a.index_ == b.index_; }

      private:
        friend class Object;
        iterator(yyjson_val *key, std::size_t index) noexcept : key_(key), index_(index) {}
        yyjson_val *key_;
        std::size_t index_;
    };

    std::size_t size() const noexcept;
    iterator begin() const noexcept;
    iterator end() const noexcept;
    // The first member named `key` (a linear scan); std::out_of_range
    // "JSON object key not found: {key}" when there is none.
    Value at(std::string_view key) const;
    // The first member named `key`, or nullptr.
    yyjson_val *Find(std::string_view key) const noexcept;
    Value AsValue() const noexcept { return Value(value_); }

  private:
    friend class Value;
    explicit Object(yyjson_val *value) noexcept : value_(value) {}
    yyjson_val *value_;
};

class Array {
  public:
    class iterator {
      public:
        Value operator*() const noexcept { return Value(element_); }
        iterator &operator++() noexcept;
        friend bool operator==(const iterator &a, const iterator &b) noexcept { return a.index_ == b.index_; }

      private:
        friend class Array;
        iterator(yyjson_val *element, std::size_t index) noexcept : element_(element), index_(index) {}
        yyjson_val *element_;
        std::size_t index_;
    };

    std::size_t size() const noexcept;
    iterator begin() const noexcept;
    iterator end() const noexcept;

  private:
    friend class Value;
    explicit Array(yyjson_val *value) noexcept : value_(value) {}
    yyjson_val *value_;
};

// A parsed document; move-only.
class Document {
  public:
    // Strict JSON, nothing allowed beyond the standard; ReadError otherwise.
    static Document Parse(std::string_view text);

    Document(Document &&other) noexcept;
    Document &operator=(Document &&other) noexcept;
    Document(const Document &) = delete;
    Document &operator=(const Document &) = delete;
    ~Document();

    Value Root() const noexcept;
    // The length in bytes of the text the document was parsed from.
    std::size_t TextSize() const noexcept;

  private:
    explicit Document(yyjson_doc *doc) noexcept : doc_(doc) {}
    yyjson_doc *doc_;
};

// Casts of one value. Defined for the types below; records add their own
// specialisations beside their definitions.
template <typename T>
T Cast(Value value);

template <>
std::string Cast<std::string>(Value value);
template <>
std::string_view Cast<std::string_view>(Value value);
template <>
double Cast<double>(Value value);
template <>
int Cast<int>(Value value);
template <>
long long Cast<long long>(Value value);
template <>
unsigned long long Cast<unsigned long long>(Value value);
template <>
signed char Cast<signed char>(Value value);
template <>
bool Cast<bool>(Value value);
template <>
std::vector<signed char> Cast<std::vector<signed char>>(Value value);
template <>
std::vector<std::string> Cast<std::vector<std::string>>(Value value);
template <>
std::vector<double> Cast<std::vector<double>>(Value value);

// Lenient conversions for answers of older services, which may give another
// JSON kind where a flag, a text or a list belongs.
//
// A flag: an integer 0 or 1 (any other integer fails with the overflow
// message for "bool"), a real that is true unless 0.0, true or false, null
// as false, a string as true; an array or an object fails.
bool CastLenientFlag(Value value);
// A text: a string (its whole length, NUL bytes included), or an array of
// character codes, each converted as Cast<signed char>; any other kind fails
// naming "std::basic_string<char>".
std::string CastLenientText(Value value);
// The number of default elements that a bool or a number stands for in place
// of a list: false 0, true 1, a non-negative number its value truncated toward
// zero. A negative number, or a count above `limit`, throws std::length_error
// with `too_long`; callers pass the size of the answer in bytes as `limit`,
// since no list of more elements fits in the answer, so a count never
// allocates more than the answer itself would. Only for bools and numbers.
std::size_t LenientListCount(Value value, std::size_t limit, const char *too_long);

// A list of records: each element through Cast<T>; `type_name` names the
// vector in the message of a value that is no array.
template <typename T>
std::vector<T> CastVector(Value value, std::string_view type_name) {
    const Array array = value.AsArray(type_name);
    std::vector<T> out;
    out.reserve(array.size());
    for (const Value element : array) out.push_back(Cast<T>(element));
    return out;
}

}  // namespace libzel::json
