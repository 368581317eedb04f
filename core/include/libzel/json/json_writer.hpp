// Building JSON documents member by member, in the order the members are
// added, and writing them compact or indented.
//
// Invariants:
// 1. Handles (MutObject, MutArray) point into the document that made them and
//    are valid while it lives; they add, never remove or reorder.
// 2. Reals are written in the layout of Python's `repr(float)` (shortest
//    round trip, "1000.0", "1e+16", "1e-05"), so a body reads byte for byte
//    like Python's `json.dumps` of the same values.
// 3. A NaN or infinite real is kept as such and makes writing fail with
//    WriteError "write JSON error: nan or inf number is not allowed".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct yyjson_mut_doc;
struct yyjson_mut_val;

namespace libzel::json {

class MutArray;

class MutObject {
  public:
    MutObject &AddReal(std::string_view key, double value);
    MutObject &AddInt(std::string_view key, std::int64_t value);
    MutObject &AddUint(std::string_view key, std::uint64_t value);
    MutObject &AddBool(std::string_view key, bool value);
    MutObject &AddString(std::string_view key, std::string_view value);
    MutObject AddObject(std::string_view key);
    MutArray AddArray(std::string_view key);

  private:
    friend class MutableDocument;
    friend class MutArray;
    MutObject(yyjson_mut_doc *doc, yyjson_mut_val *value) noexcept : doc_(doc), value_(value) {}
    void Add(std::string_view key, yyjson_mut_val *value);

    yyjson_mut_doc *doc_;
    yyjson_mut_val *value_;
};

class MutArray {
  public:
    MutArray &PushReal(double value);
    MutArray &PushInt(std::int64_t value);
    MutArray &PushUint(std::uint64_t value);
    MutArray &PushBool(bool value);
    MutArray &PushString(std::string_view value);
    MutObject PushObject();
    MutArray PushArray();

  private:
    friend class MutableDocument;
    friend class MutObject;
    MutArray(yyjson_mut_doc *doc, yyjson_mut_val *value) noexcept : doc_(doc), value_(value) {}
    void Push(yyjson_mut_val *value);

    yyjson_mut_doc *doc_;
    yyjson_mut_val *value_;
};

enum class WriteStyle : std::uint8_t { Compact, Indented };

// A document whose root is an object. Move-only.
class MutableDocument {
  public:
    MutableDocument();
    MutableDocument(MutableDocument &&other) noexcept;
    MutableDocument &operator=(MutableDocument &&other) noexcept;
    MutableDocument(const MutableDocument &) = delete;
    MutableDocument &operator=(const MutableDocument &) = delete;
    ~MutableDocument();

    MutObject Root() noexcept;
    // Compact: no blanks at all. Indented: four spaces per level, one member
    // or element per line at its own depth (reals included), "{}" and "[]"
    // when empty, no line break at the end.
    std::string Write(WriteStyle style = WriteStyle::Compact) const;

    // For writers that work on yyjson directly (the masking of record prints).
    yyjson_mut_doc *raw() const noexcept { return doc_; }

  private:
    yyjson_mut_doc *doc_;
};

// Writes the root of a document built with yyjson directly (the records'
// printed forms), as MutableDocument::Write does.
std::string WriteDocument(yyjson_mut_doc *doc, WriteStyle style);

// A finite double in the layout of Python's repr(float); `buffer` needs 32
// characters. Returns the length written.
std::size_t FormatReal(double value, char *buffer) noexcept;

}  // namespace libzel::json
