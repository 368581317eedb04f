/*
 * Reads JSON text through yyjson and converts its values to C++ types. A Document owns the parsed
 * tree; Value, Object and Array are thin handles into it, so neither they nor the string views
 * they return may outlive it. The Cast specializations check kind and range and throw BadCast on a
 * mismatch, with CastInteger and CastList doing the shared work. The lenient functions at the end
 * accept more kinds of value for flags, texts and counts.
 */
#include "libzel/json/json_reader.hpp"

#include <yyjson.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>

#include "libzel/format.hpp"
#include "libzel/json/json_writer.hpp"

namespace libzel::json {
namespace {

constexpr std::string_view kStringName = "std::basic_string<char>";

// Picks the getter by the stored subtype so that the message shows the offending number itself.
// What is not an integer is read as a real, so callers pass numbers only.
[[noreturn]] void ThrowOverflow(std::string_view type_name, yyjson_val *value) {
    if (yyjson_is_uint(value)) {
        throw BadCast(Format("overflow detected: {} is not constructible from JSON integer {}", type_name,
                             yyjson_get_uint(value)));
    }
    if (yyjson_is_sint(value)) {
        throw BadCast(Format("overflow detected: {} is not constructible from JSON integer {}", type_name,
                             yyjson_get_sint(value)));
    }
    char buffer[32];
    const std::size_t length = FormatReal(yyjson_get_real(value), buffer);
    throw BadCast(Format("overflow detected: {} is not constructible from JSON number {}", type_name,
                         std::string_view(buffer, length)));
}

// An integer-typed field: integers within [lo, hi], reals truncated toward
// zero (refused when the truncation leaves the range, where a plain cast
// would be undefined), bools as 0 or 1.
template <typename T>
T CastInteger(yyjson_val *value, std::string_view type_name) {
    constexpr auto lo = std::numeric_limits<T>::min();
    constexpr auto hi = std::numeric_limits<T>::max();
    switch (yyjson_get_tag(value)) {
        case YYJSON_TYPE_NUM | YYJSON_SUBTYPE_UINT: {
            const std::uint64_t u = unsafe_yyjson_get_uint(value);
            // hi is never negative, so widening it to 64 bits loses nothing. For signed char, 127
            // passes and 128 throws.
            if (u > static_cast<std::uint64_t>(hi)) ThrowOverflow(type_name, value);
            return static_cast<T>(u);
        }
        case YYJSON_TYPE_NUM | YYJSON_SUBTYPE_SINT: {
            // yyjson keeps non-negative integers as UINT, so this one is negative.
            const std::int64_t i = unsafe_yyjson_get_sint(value);
            // An unsigned T has no room for a negative integer, so there is nothing to compare.
            if constexpr (lo == 0) {
                ThrowOverflow(type_name, value);
            } else {
                if (i < static_cast<std::int64_t>(lo)) ThrowOverflow(type_name, value);
                return static_cast<T>(i);
            }
        }
        case YYJSON_TYPE_NUM | YYJSON_SUBTYPE_REAL: {
            const double t = std::trunc(unsafe_yyjson_get_real(value));
            // 2^64 and 2^63 are exact doubles: compare against hi + 1.
            const double limit = static_cast<double>(hi / 2 + 1) * 2.0;
            // Written as a negated conjunction so that a NaN, which fails both comparisons, is
            // refused as well. For signed char the limit is (127 / 2 + 1) * 2 = 128: 127.9 has
            // been truncated to 127 and passes, 128.0 throws.
            if (!(t >= static_cast<double>(lo) && t < limit)) ThrowOverflow(type_name, value);
            return static_cast<T>(t);
        }
        case YYJSON_TYPE_BOOL | YYJSON_SUBTYPE_TRUE: return static_cast<T>(1);
        case YYJSON_TYPE_BOOL | YYJSON_SUBTYPE_FALSE: return static_cast<T>(0);
        default: ThrowNotConstructible(type_name, Value(value));
    }
}

// The place of a parse failure as an editor shows it, with the byte offset;
// the offset alone when no line can be found (no text at all).
[[noreturn]] void ThrowReadError(std::string_view text, const yyjson_read_err &error) {
    std::size_t line = 0;
    std::size_t column = 0;
    std::size_t character = 0;
    if (yyjson_locate_pos(text.data(), text.size(), error.pos, &line, &column, &character)) {
        throw ReadError(
            Format("Read JSON error: {} at line {}, column {}, pos {}", error.msg, line, column, error.pos));
    }
    throw ReadError(Format("Read JSON error: {} at pos {}", error.msg, error.pos));
}

// An empty array gives an empty vector. A wrong outer kind is reported under type_name and a wrong
// element under element_name; the first bad element ends the conversion.
template <typename T>
std::vector<T> CastList(Value value, std::string_view type_name, std::string_view element_name) {
    yyjson_val *array = value.raw();
    if (!yyjson_is_arr(array)) ThrowNotConstructible(type_name, value);
    std::vector<T> out;
    out.reserve(unsafe_yyjson_get_len(array));
    std::size_t index = 0;
    std::size_t count = 0;
    yyjson_val *element = nullptr;
    yyjson_arr_foreach(array, index, count, element) {
        if constexpr (std::is_same_v<T, std::string>) {
            if (!yyjson_is_str(element)) ThrowNotConstructible(element_name, Value(element));
            // The explicit length keeps a NUL character inside the string, where a plain C string
            // copy would stop.
            out.emplace_back(unsafe_yyjson_get_str(element), unsafe_yyjson_get_len(element));
        } else {
            out.push_back(CastInteger<T>(element, element_name));
        }
    }
    return out;
}

}  // namespace

// A tag joins type and subtype, so each pairing needs its own case; strings have two, since yyjson
// marks those that need no escaping. Whatever is not listed, including the zero tag yyjson gives
// for a null pointer, counts as Null.
ValueKind Value::kind() const noexcept {
    switch (yyjson_get_tag(value_)) {
        case YYJSON_TYPE_BOOL | YYJSON_SUBTYPE_TRUE:
        case YYJSON_TYPE_BOOL | YYJSON_SUBTYPE_FALSE: return ValueKind::Bool;
        case YYJSON_TYPE_NUM | YYJSON_SUBTYPE_UINT:
        case YYJSON_TYPE_NUM | YYJSON_SUBTYPE_SINT: return ValueKind::Integer;
        case YYJSON_TYPE_NUM | YYJSON_SUBTYPE_REAL: return ValueKind::Real;
        case YYJSON_TYPE_STR | YYJSON_SUBTYPE_NONE:
        case YYJSON_TYPE_STR | YYJSON_SUBTYPE_NOESC: return ValueKind::String;
        case YYJSON_TYPE_ARR | YYJSON_SUBTYPE_NONE: return ValueKind::Array;
        case YYJSON_TYPE_OBJ | YYJSON_SUBTYPE_NONE: return ValueKind::Object;
        default: return ValueKind::Null;
    }
}

// These words end up in error messages, where "integer" and "number" tell a whole number from a
// real.
std::string_view Value::KindName() const noexcept {
    switch (kind()) {
        case ValueKind::Null: return "null";
        case ValueKind::Bool: return "bool";
        case ValueKind::Integer: return "integer";
        case ValueKind::Real: return "number";
        case ValueKind::String: return "string";
        case ValueKind::Array: return "array";
        case ValueKind::Object: return "object";
    }
    return "null";
}

// The value must be a string: the unsafe getters check nothing. The view points into the
// document's memory.
std::string_view Value::StringView() const noexcept {
    return std::string_view(unsafe_yyjson_get_str(value_), unsafe_yyjson_get_len(value_));
}

Object Value::AsObject() const {
    if (!yyjson_is_obj(value_)) throw BadCast("Could not cast to JSON object");
    return Object(value_);
}

Array Value::AsArray(std::string_view type_name) const {
    if (!yyjson_is_arr(value_)) ThrowNotConstructible(type_name, *this);
    return Array(value_);
}

std::string Value::Write(bool indented) const {
    yyjson_write_err error;
    std::size_t length = 0;
    // With a null allocator yyjson takes the text from malloc, so free is the matching release,
    // also when building the std::string throws.
    std::unique_ptr<char, decltype(&std::free)> text(
        yyjson_val_write_opts(value_, indented ? YYJSON_WRITE_PRETTY : YYJSON_WRITE_NOFLAG, nullptr, &length, &error), &std::free);
    if (!text) throw WriteError(Format("write JSON error: {}", error.msg ? error.msg : ""));
    return std::string(text.get(), length);
}

void ThrowNotConstructible(std::string_view type_name, Value value) {
    throw BadCast(Format("{} is not constructible from JSON {}", type_name, value.KindName()));
}

// yyjson stores an object as a flat run of key, value, key, value, so the value sits directly
// behind its key.
Member Object::iterator::operator*() const noexcept {
    return Member{std::string_view(unsafe_yyjson_get_str(key_), unsafe_yyjson_get_len(key_)), Value(key_ + 1)};
}

Object::iterator &Object::iterator::operator++() noexcept {
    // Steps from the value and not from the key, because a nested container has to be skipped with
    // its whole content.
    key_ = unsafe_yyjson_get_next(key_ + 1);
    ++index_;
    return *this;
}

std::size_t Object::size() const noexcept { return unsafe_yyjson_get_len(value_); }

Object::iterator Object::begin() const noexcept { return iterator(unsafe_yyjson_get_first(value_), 0); }

// After the last member the running pointer is not null, so it is the index that has to tell where
// the iteration ends.
Object::iterator Object::end() const noexcept { return iterator(nullptr, size()); }

// A linear search, so each look-up costs time in proportion to the object's size. With duplicate
// keys the first wins: for {"a": 1, "a": 2} the result is 1. A null pointer means the key is
// absent, which differs from a key whose value is JSON null.
yyjson_val *Object::Find(std::string_view key) const noexcept {
    for (const Member member : *this) {
        if (member.key == key) return member.value.raw();
    }
    return nullptr;
}

// A missing key throws std::out_of_range here, not the BadCast used for values of the wrong kind.
Value Object::at(std::string_view key) const {
    yyjson_val *value = Find(key);
    if (value == nullptr) throw std::out_of_range(Format("JSON object key not found: {}", key));
    return Value(value);
}

Array::iterator &Array::iterator::operator++() noexcept {
    element_ = unsafe_yyjson_get_next(element_);
    ++index_;
    return *this;
}

std::size_t Array::size() const noexcept { return unsafe_yyjson_get_len(value_); }

Array::iterator Array::begin() const noexcept { return iterator(unsafe_yyjson_get_first(value_), 0); }

Array::iterator Array::end() const noexcept { return iterator(nullptr, size()); }

// Throws ReadError on malformed text; otherwise the returned Document owns the tree and frees it.
Document Document::Parse(std::string_view text) {
    yyjson_read_err error;
    // Without the in-place flag yyjson copies the text and never writes to it.
    yyjson_doc *doc = yyjson_read_opts(const_cast<char *>(text.data()), text.size(), YYJSON_READ_NOFLAG, nullptr,
                                       &error);
    if (doc == nullptr) ThrowReadError(text, error);
    return Document(doc);
}

// yyjson_doc_free ignores null, so a moved-from Document can still be destroyed or assigned to.
Document::Document(Document &&other) noexcept : doc_(other.doc_) { other.doc_ = nullptr; }

Document &Document::operator=(Document &&other) noexcept {
    if (this != &other) {
        yyjson_doc_free(doc_);
        doc_ = other.doc_;
        other.doc_ = nullptr;
    }
    return *this;
}

Document::~Document() { yyjson_doc_free(doc_); }

Value Document::Root() const noexcept { return Value(yyjson_doc_get_root(doc_)); }

std::size_t Document::TextSize() const noexcept { return yyjson_doc_get_read_size(doc_); }

template <>
std::string Cast<std::string>(Value value) {
    if (!value.IsString()) ThrowNotConstructible(kStringName, value);
    return std::string(value.StringView());
}

// The result borrows the document's memory; cast to std::string for a text that must live longer.
template <>
std::string_view Cast<std::string_view>(Value value) {
    if (!value.IsString()) ThrowNotConstructible("std::basic_string_view<char>", value);
    return value.StringView();
}

// Integers beyond 2^53 are rounded instead of refused: 9007199254740993 becomes 9007199254740992.
template <>
double Cast<double>(Value value) {
    yyjson_val *v = value.raw();
    switch (yyjson_get_tag(v)) {
        case YYJSON_TYPE_NUM | YYJSON_SUBTYPE_REAL: return unsafe_yyjson_get_real(v);
        case YYJSON_TYPE_NUM | YYJSON_SUBTYPE_UINT: return static_cast<double>(unsafe_yyjson_get_uint(v));
        case YYJSON_TYPE_NUM | YYJSON_SUBTYPE_SINT: return static_cast<double>(unsafe_yyjson_get_sint(v));
        case YYJSON_TYPE_BOOL | YYJSON_SUBTYPE_TRUE: return 1.0;
        case YYJSON_TYPE_BOOL | YYJSON_SUBTYPE_FALSE: return 0.0;
        default: ThrowNotConstructible("double", value);
    }
}

template <>
int Cast<int>(Value value) {
    return CastInteger<int>(value.raw(), "int");
}

template <>
long long Cast<long long>(Value value) {
    return CastInteger<long long>(value.raw(), "long long");
}

template <>
unsigned long long Cast<unsigned long long>(Value value) {
    return CastInteger<unsigned long long>(value.raw(), "unsigned long long");
}

template <>
signed char Cast<signed char>(Value value) {
    return CastInteger<signed char>(value.raw(), "signed char");
}

// Strict, unlike CastLenientFlag: the integers 0 and 1 are refused too.
template <>
bool Cast<bool>(Value value) {
    if (value.kind() != ValueKind::Bool) ThrowNotConstructible("bool", value);
    return unsafe_yyjson_get_bool(value.raw());
}

template <>
std::vector<signed char> Cast<std::vector<signed char>>(Value value) {
    return CastList<signed char>(value, "std::vector<signed char>", "signed char");
}

template <>
std::vector<std::string> Cast<std::vector<std::string>>(Value value) {
    return CastList<std::string>(value, "std::vector<std::basic_string<char>>", kStringName);
}

// Each element follows the rules of Cast<double>, so [1, true, 0.5] gives 1.0, 1.0 and 0.5.
template <>
std::vector<double> Cast<std::vector<double>>(Value value) {
    const Array array = value.AsArray("std::vector<double>");
    std::vector<double> out;
    out.reserve(array.size());
    for (const Value element : array) out.push_back(Cast<double>(element));
    return out;
}

bool CastLenientFlag(Value value) {
    yyjson_val *v = value.raw();
    switch (value.kind()) {
        case ValueKind::Integer:
            if (yyjson_is_uint(v) && unsafe_yyjson_get_uint(v) <= 1) return unsafe_yyjson_get_uint(v) == 1;
            // ThrowOverflow does not return, so control cannot run on into the next case.
            ThrowOverflow("bool", v);
        case ValueKind::Real: return unsafe_yyjson_get_real(v) != 0.0;
        case ValueKind::Bool: return unsafe_yyjson_get_bool(v);
        case ValueKind::Null: return false;
        case ValueKind::String: return true;
        case ValueKind::Array:
        case ValueKind::Object: break;
    }
    ThrowNotConstructible("bool", value);
}

// Takes a string, or an array of character codes: [72, 105] gives "Hi". The codes go through
// signed char, so they span -128 to 127; a byte above 127 must come as its negative value, 0xC3 as
// -61, and 200 throws as an overflow.
std::string CastLenientText(Value value) {
    if (value.IsString()) return std::string(value.StringView());
    if (value.kind() != ValueKind::Array) ThrowNotConstructible(kStringName, value);
    std::string out;
    out.reserve(unsafe_yyjson_get_len(value.raw()));
    for (const Value code : value.AsArray(kStringName)) {
        out.push_back(static_cast<char>(CastInteger<signed char>(code.raw(), "signed char")));
    }
    return out;
}

// Truncates a number to a count: with a limit of 2, 2.9 gives 2 and 3 throws std::length_error
// with the caller's message. Strings, null, arrays and objects throw BadCast from Cast<double>.
std::size_t LenientListCount(Value value, std::size_t limit, const char *too_long) {
    yyjson_val *v = value.raw();
    if (value.kind() == ValueKind::Bool) return unsafe_yyjson_get_bool(v) ? 1 : 0;
    // A negative real fails before truncation would make it 0; a text in
    // memory is far shorter than 2^53 bytes, so the comparison is exact.
    const double number = Cast<double>(value);
    if (number < 0.0 || std::trunc(number) > static_cast<double>(limit)) throw std::length_error(too_long);
    return static_cast<std::size_t>(number);
}

}  // namespace libzel::json
