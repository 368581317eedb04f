/*
 * Builds JSON trees with yyjson and writes them as text, with reals in Python's notation.
 * MutableDocument owns the tree, whose root is an object; MutObject and MutArray are handles into
 * it whose methods create a value, attach it and turn a failed allocation into std::bad_alloc.
 * Finite reals are stored as raw text from FormatReal, so they reach the output digit for digit.
 * WriteDocument leaves compact output to yyjson and indents through AppendIndented.
 */
#include "libzel/json/json_writer.hpp"

#include <yyjson.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "libzel/format.hpp"
#include "libzel/json/json_error.hpp"

namespace libzel::json {
namespace {

yyjson_mut_val *MakeReal(yyjson_mut_doc *doc, double value) {
    // A non-finite real stays a real so that the writer refuses it.
    if (!std::isfinite(value)) return yyjson_mut_real(doc, value);
    char buffer[32];
    const std::size_t length = FormatReal(value, buffer);
    // The document takes its own copy of the digits, which it needs because buffer ends with this
    // call.
    return yyjson_mut_rawncpy(doc, buffer, length);
}

// yyjson's constructors return null when memory runs out; this passes a good value through so that
// calls can be wrapped in it.
yyjson_mut_val *Checked(yyjson_mut_val *value) {
    if (value == nullptr) throw std::bad_alloc();
    return value;
}

using WrittenText = std::unique_ptr<char, decltype(&std::free)>;

[[noreturn]] void ThrowWriteError(const yyjson_write_err &error) {
    throw WriteError(Format("write JSON error: {}", error.msg ? error.msg : ""));
}

// A raw value (our reals) as it is; any other scalar by yyjson, so strings
// keep its escaping and a non-finite real its refusal.
void AppendScalar(yyjson_mut_val *value, std::string &out) {
    if (yyjson_mut_is_raw(value)) {
        out.append(yyjson_mut_get_raw(value), yyjson_mut_get_len(value));
        return;
    }
    yyjson_write_err error;
    std::size_t length = 0;
    WrittenText text(yyjson_mut_val_write_opts(value, YYJSON_WRITE_NOFLAG, nullptr, &length, &error), &std::free);
    if (!text) ThrowWriteError(error);
    out.append(text.get(), length);
}

void AppendIndent(std::size_t level, std::string &out) { out.append(4 * level, ' '); }

// yyjson's pretty layout (four spaces a level, one member or element a line,
// "{}" and "[]" when empty), written here because yyjson's own pretty writer
// starts a raw array element at the beginning of its line.
void AppendIndented(yyjson_mut_val *value, std::size_t level, std::string &out) {
    // Recurses once per nesting level. The opening bracket goes where the text stands, after a key
    // or an indent, and only the lines that follow are indented here.
    const bool object = yyjson_mut_is_obj(value);
    if (!object && !yyjson_mut_is_arr(value)) {
        AppendScalar(value, out);
        return;
    }
    const char close = object ? '}' : ']';
    out += object ? '{' : '[';
    const std::size_t size = object ? yyjson_mut_obj_size(value) : yyjson_mut_arr_size(value);
    if (size == 0) {
        out += close;
        return;
    }
    out += '\n';
    if (object) {
        yyjson_mut_obj_iter iter = yyjson_mut_obj_iter_with(value);
        std::size_t k = 0;
        // The iterator yields keys; the value is fetched from its key.
        while (yyjson_mut_val *key = yyjson_mut_obj_iter_next(&iter)) {
            AppendIndent(level + 1, out);
            AppendScalar(key, out);
            out += ": ";
            AppendIndented(yyjson_mut_obj_iter_get_val(key), level + 1, out);
            // k counts the members written so far, so the last one gets a newline without a comma.
            out += ++k < size ? ",\n" : "\n";
        }
    } else {
        yyjson_mut_arr_iter iter = yyjson_mut_arr_iter_with(value);
        std::size_t k = 0;
        while (yyjson_mut_val *element = yyjson_mut_arr_iter_next(&iter)) {
            AppendIndent(level + 1, out);
            AppendIndented(element, level + 1, out);
            out += ++k < size ? ",\n" : "\n";
        }
    }
    AppendIndent(level, out);
    out += close;
}

}  // namespace

// The buffer needs room for 24 characters, the length of -2.2250738585072014e-308, and gets no
// terminating NUL. The value must be finite, because the parsing below expects digits and an
// exponent; MakeReal sorts out the others first.
std::size_t FormatReal(double value, char *buffer) noexcept {
    // Shortest round-trip digits in scientific form, then Python's choice:
    // positional for exponents -4 to 15, scientific otherwise.
    char scientific[32];
    const auto [end, ec] = std::to_chars(scientific, scientific + sizeof scientific, value,
                                         std::chars_format::scientific);
    (void)ec;
    const char *p = scientific;
    char *out = buffer;
    if (*p == '-') *out++ = *p++;
    char digits[24];
    std::size_t n = 0;
    for (; p != end && *p != 'e'; ++p) {
        // Dropping the point leaves bare digits: 1234.5 arrives as 1.2345e+03, so digits holds
        // 12345, n is 5 and exponent becomes 3.
        if (*p != '.') digits[n++] = *p;
    }
    // p is at "e", then a sign, then the digits of the exponent.
    int exponent = 0;
    std::from_chars(p + 2, end, exponent);
    // from_chars accepts no plus sign, so the sign was skipped above and is applied by hand.
    if (p[1] == '-') exponent = -exponent;

    if (exponent < -4 || exponent >= 16) {
        *out++ = digits[0];
        // A single digit gets no point: 1e16 is written "1e+16", 1.5e16 "1.5e+16".
        if (n > 1) {
            *out++ = '.';
            std::memcpy(out, digits + 1, n - 1);
            out += n - 1;
        }
        *out++ = 'e';
        *out++ = exponent < 0 ? '-' : '+';
        const int magnitude = std::abs(exponent);
        // The exponent has at least two digits, as in "1e-05".
        if (magnitude < 10) *out++ = '0';
        out = std::to_chars(out, out + 4, magnitude).ptr;
    } else if (exponent >= 0) {
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        // Zeros fill the places for which no digit is left: 1e15 has one digit and whole = 16,
        // giving 1 and fifteen zeros.
        for (std::size_t i = 0; i < whole; ++i) *out++ = i < n ? digits[i] : '0';
        *out++ = '.';
        // 1234.5 has whole = 4, so "5" follows the point. With no digits left a "0" is written, so
        // that 3 becomes "3.0" and still reads back as a real.
        if (n > whole) {
            std::memcpy(out, digits + whole, n - whole);
            out += n - whole;
        } else {
            *out++ = '0';
        }
    } else {
        *out++ = '0';
        *out++ = '.';
        // Writes one zero fewer than the exponent's magnitude: 0.00012 is 1.2e-04, so three zeros
        // precede "12".
        for (int i = -1; i > exponent; --i) *out++ = '0';
        std::memcpy(out, digits, n);
        out += n;
    }
    return static_cast<std::size_t>(out - buffer);
}

// The key is copied, so it need not outlive the call. A key added twice appears twice, since
// yyjson appends without looking for an earlier one.
void MutObject::Add(std::string_view key, yyjson_mut_val *value) {
    yyjson_mut_val *k = Checked(yyjson_mut_strncpy(doc_, key.data(), key.size()));
    if (!yyjson_mut_obj_add(value_, k, Checked(value))) throw std::bad_alloc();
}

MutObject &MutObject::AddReal(std::string_view key, double value) {
    Add(key, MakeReal(doc_, value));
    return *this;
}

MutObject &MutObject::AddInt(std::string_view key, std::int64_t value) {
    Add(key, yyjson_mut_sint(doc_, value));
    return *this;
}

MutObject &MutObject::AddUint(std::string_view key, std::uint64_t value) {
    Add(key, yyjson_mut_uint(doc_, value));
    return *this;
}

MutObject &MutObject::AddBool(std::string_view key, bool value) {
    Add(key, yyjson_mut_bool(doc_, value));
    return *this;
}

MutObject &MutObject::AddString(std::string_view key, std::string_view value) {
    Add(key, yyjson_mut_strncpy(doc_, value.data(), value.size()));
    return *this;
}

// The new object is attached while still empty; the returned handle fills it in place.
MutObject MutObject::AddObject(std::string_view key) {
    yyjson_mut_val *object = Checked(yyjson_mut_obj(doc_));
    Add(key, object);
    return MutObject(doc_, object);
}

MutArray MutObject::AddArray(std::string_view key) {
    yyjson_mut_val *array = Checked(yyjson_mut_arr(doc_));
    Add(key, array);
    return MutArray(doc_, array);
}

void MutArray::Push(yyjson_mut_val *value) {
    if (!yyjson_mut_arr_append(value_, Checked(value))) throw std::bad_alloc();
}

MutArray &MutArray::PushReal(double value) {
    Push(MakeReal(doc_, value));
    return *this;
}

MutArray &MutArray::PushInt(std::int64_t value) {
    Push(yyjson_mut_sint(doc_, value));
    return *this;
}

MutArray &MutArray::PushUint(std::uint64_t value) {
    Push(yyjson_mut_uint(doc_, value));
    return *this;
}

MutArray &MutArray::PushBool(bool value) {
    Push(yyjson_mut_bool(doc_, value));
    return *this;
}

MutArray &MutArray::PushString(std::string_view value) {
    Push(yyjson_mut_strncpy(doc_, value.data(), value.size()));
    return *this;
}

MutObject MutArray::PushObject() {
    yyjson_mut_val *object = Checked(yyjson_mut_obj(doc_));
    Push(object);
    return MutObject(doc_, object);
}

MutArray MutArray::PushArray() {
    yyjson_mut_val *array = Checked(yyjson_mut_arr(doc_));
    Push(array);
    return MutArray(doc_, array);
}

// The destructor does not run when a constructor throws, so the document is freed by hand if the
// root cannot be made.
MutableDocument::MutableDocument() : doc_(yyjson_mut_doc_new(nullptr)) {
    if (doc_ == nullptr) throw std::bad_alloc();
    yyjson_mut_val *root = yyjson_mut_obj(doc_);
    if (root == nullptr) {
        yyjson_mut_doc_free(doc_);
        throw std::bad_alloc();
    }
    yyjson_mut_doc_set_root(doc_, root);
}

// yyjson_mut_doc_free ignores null, so the emptied source can be destroyed normally.
MutableDocument::MutableDocument(MutableDocument &&other) noexcept : doc_(other.doc_) { other.doc_ = nullptr; }

MutableDocument &MutableDocument::operator=(MutableDocument &&other) noexcept {
    if (this != &other) {
        yyjson_mut_doc_free(doc_);
        doc_ = other.doc_;
        other.doc_ = nullptr;
    }
    return *this;
}

MutableDocument::~MutableDocument() { yyjson_mut_doc_free(doc_); }

MutObject MutableDocument::Root() noexcept { return MutObject(doc_, yyjson_mut_doc_get_root(doc_)); }

std::string MutableDocument::Write(WriteStyle style) const { return WriteDocument(doc_, style); }

// Both styles throw WriteError for a non-finite real. An indented request without a root also goes
// to yyjson, whose error becomes the exception.
std::string WriteDocument(yyjson_mut_doc *doc, WriteStyle style) {
    yyjson_mut_val *root = yyjson_mut_doc_get_root(doc);
    if (style == WriteStyle::Indented && root != nullptr) {
        std::string text;
        AppendIndented(root, 0, text);
        return text;
    }
    yyjson_write_err error;
    std::size_t length = 0;
    WrittenText text(yyjson_mut_write_opts(doc, YYJSON_WRITE_NOFLAG, nullptr, &length, &error), &std::free);
    if (!text) ThrowWriteError(error);
    return std::string(text.get(), length);
}

}  // namespace libzel::json
