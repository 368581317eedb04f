/*
 * Composes the documentation text of a function or property from its overloads' signatures and doc
 * records. ComposeDoc parses each signature into string views, then writes through a Writer that
 * appends to one string: signature lines, summary, description, argument, return and exception
 * sections, and finally notes, examples and closing texts. A single overload gets flat sections,
 * while several get a merged summary and an admonition apiece. Signatures and records are kept in
 * parallel lists, and a record may be null.
 */
#include "libzel/doc/compose_doc.hpp"

#include <cstddef>
#include <optional>

namespace libzel {
namespace {

// ----------------------------------------------------------------- parsing

struct Param {
    std::string_view name, type, default_value;
};

// The views point into the text given to ParseSignature, which must outlive the Signature.
struct Signature {
    std::string_view name;
    std::vector<Param> params;
    std::string_view returns;
};

std::string_view Trim(std::string_view s) {
    const char *blanks = " \t\r\n";
    auto b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// Calls f(index) for each character of s that stands at the top level
// (outside brackets and quotes).
template <typename F>
void ForTopLevel(std::string_view s, F f) {
    // Holds the closers still awaited, innermost last. In `a: Dict[str, int], b` the comma inside
    // the brackets is skipped and the second one is reported.
    std::vector<char> open;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // Inside quotes brackets mean nothing; only the same quote ends the string, and a
        // backslash hides the character after it.
        if (!open.empty() && (open.back() == '"' || open.back() == '\'' || open.back() == '`')) {
            if (c == '\\') ++i;
            else if (c == open.back()) open.pop_back();
            continue;
        }
        switch (c) {
            case '(': open.push_back(')'); continue;
            case '[': open.push_back(']'); continue;
            case '{': open.push_back('}'); continue;
            case '"': case '\'': case '`': open.push_back(c); continue;
            default: break;
        }
        if (!open.empty()) {
            // A closer that does not match the innermost opener is passed over. Neither the
            // openers nor their matching closers reach f.
            if (c == open.back()) open.pop_back();
            continue;
        }
        if (!f(i)) return;
    }
}

// Splits `x: int = 3` into name x, type int and default 3. The scan ends at the first top-level
// equals sign, so a colon inside the default is not taken for a type.
Param ParseParam(std::string_view p) {
    std::optional<std::size_t> colon, equals;
    ForTopLevel(p, [&](std::size_t i) {
        if (p[i] == ':' && !colon && !equals) colon = i;
        if (p[i] == '=' && !equals) equals = i;
        return !equals;
    });
    Param out;
    std::size_t name_end = colon ? *colon : equals ? *equals : p.size();
    out.name = Trim(p.substr(0, name_end));
    if (colon) out.type = Trim(p.substr(*colon + 1, (equals ? *equals : p.size()) - *colon - 1));
    if (equals) out.default_value = Trim(p.substr(*equals + 1));
    return out;
}

Signature ParseSignature(std::string_view text) {
    Signature sig;
    text = Trim(text);
    auto open = text.find('(');
    auto close = text.rfind(')');
    // Text without a parameter list becomes the name as a whole, with no parameters and no return
    // type.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        sig.name = text;
        return sig;
    }
    sig.name = Trim(text.substr(0, open));
    std::string_view rest = text.substr(close + 1);
    if (auto arrow = rest.find("->"); arrow != std::string_view::npos) sig.returns = Trim(rest.substr(arrow + 2));
    std::string_view list = text.substr(open + 1, close - open - 1);
    // Without this return an empty list would yield one parameter with an empty name.
    if (Trim(list).empty()) return sig;
    std::size_t start = 0;
    ForTopLevel(list, [&](std::size_t i) {
        if (list[i] == ',') {
            sig.params.push_back(ParseParam(list.substr(start, i - start)));
            start = i + 1;
        }
        return true;
    });
    // The last parameter has no comma behind it, so the loop leaves it over.
    sig.params.push_back(ParseParam(list.substr(start)));
    return sig;
}

// Also true for an empty list; the `/` and `*` markers do not count as parameters.
bool OnlySelf(const Signature &sig) {
    for (auto &p : sig.params)
        if (p.name != "self" && p.name != "/" && p.name != "*") return false;
    return true;
}

bool IsBareInit(const Signature &sig) {
    return sig.name == "__init__" && sig.params.size() == 1 && sig.params[0].name == "self";
}

// --------------------------------------------------------------- writing

class Writer {
  public:
    // Keeps a reference, so the string must outlive the writer.
    explicit Writer(std::string &out) : out_(out) {}

    void Break() { out_ += '\n'; }
    void Put(std::string_view s) { out_ += s; }
    void Indent(int level) { out_.append(static_cast<std::size_t>(level) * 4, ' '); }

    // The first line continues the current line; further lines go on lines of
    // their own at `level`.
    void PutLines(std::string_view text, int level) {
        bool first = true;
        while (true) {
            auto nl = text.find('\n');
            if (!first) {
                Break();
                Indent(level);
            }
            Put(text.substr(0, nl));
            first = false;
            if (nl == std::string_view::npos) break;
            text.remove_prefix(nl + 1);
        }
    }

    // Every line on a line of its own at `level`.
    void PutBlock(std::string_view text, int level) {
        // Text ending in a newline gives one more line that holds just the indentation.
        while (true) {
            auto nl = text.find('\n');
            Indent(level);
            Put(text.substr(0, nl));
            Break();
            if (nl == std::string_view::npos) break;
            text.remove_prefix(nl + 1);
        }
    }

    // An unescaped star, as in `*args`, would be read as emphasis markup.
    void PutEscaped(std::string_view s) {
        for (char c : s) {
            if (c == '*') out_ += '\\';
            out_ += c;
        }
    }

    std::size_t size() const { return out_.size(); }

  private:
    std::string &out_;
};

// Args, Returns and Raises of one overload at `level`; `bullets` is the form
// used inside an overload admonition.
void WriteSections(Writer &w, const Signature &sig, const DocRecord *rec, int level, bool bullets) {
    // Stands in for a null record, so the sections can still be written from the signature alone.
    static const DocRecord empty;
    const DocRecord &d = rec ? *rec : empty;

    if (!sig.params.empty() && !OnlySelf(sig)) {
        w.Break();
        w.Indent(level);
        w.Put("Args:");
        w.Break();
        // Texts line up with the parameters; the positional-only and
        // keyword-only markers are none, self is one (never shown).
        std::size_t position = 0;
        for (const Param &p : sig.params) {
            if (p.name == "/" || p.name == "*") continue;
            // For `(self, x, *, y)` the text of x is d.params[1] and that of y is d.params[2].
            // Parameters beyond the end of the list get no text.
            const std::size_t i = position++;
            if (p.name == "self") continue;
            std::string_view text = i < d.params.size() ? std::string_view(d.params[i]) : std::string_view();
            w.Indent(level + 1);
            if (bullets) {
                w.Put("* ");
                w.PutEscaped(p.name);
            } else {
                w.Put(p.name);
            }
            if (!p.type.empty()) {
                w.Put(" (");
                bullets ? w.PutEscaped(p.type) : w.Put(p.type);
                w.Put(")");
            }
            // The colon appears only if something follows it, as in `x (int): Step size. Defaults
            // to ``3``.`
            if (!text.empty() || !p.default_value.empty()) w.Put(":");
            if (!text.empty()) {
                w.Put(" ");
                w.PutLines(text, level + 2);
            }
            if (!p.default_value.empty()) {
                w.Put(" Defaults to ``");
                w.Put(p.default_value);
                w.Put("``.");
            }
            w.Break();
        }
    }

    // A None annotation alone produces no section, but it does appear when the record has
    // something to say about the result.
    bool no_annotation = sig.returns.empty() || sig.returns == "None";
    if (!(no_annotation && d.returns.empty() && d.returns_detail.empty())) {
        w.Break();
        w.Indent(level);
        w.Put("Returns:");
        w.Break();
        w.Indent(level + 1);
        w.PutEscaped(sig.returns);
        w.Put(":");
        if (!d.returns.empty()) {
            w.Put(" ");
            w.PutLines(d.returns, level + 2);
        }
        w.Break();
        if (!d.returns_detail.empty()) {
            // The line is already ended here, so this break leaves a blank line before the detail
            // paragraph.
            w.Break();
            w.PutBlock(d.returns_detail, level + 1);
        }
    }

    if (!d.raises.empty()) {
        w.Break();
        w.Indent(level);
        w.Put("Raises:");
        w.Break();
        for (auto &[type, text] : d.raises) {
            if (type.empty()) continue;
            w.Indent(level + 1);
            w.Put(type);
            w.Put(":");
            if (!text.empty()) {
                w.Put(" ");
                w.PutLines(text, level + 2);
            }
            w.Break();
        }
    }
}

void WriteSummary(Writer &w, std::string_view summary, bool property) {
    // A property has no signature lines above its summary, so it needs no separating blank line.
    if (!property) w.Break();
    w.Put(summary);
    w.Break();
}

// Makes one pass per kind of text, which puts the notes of all overloads before the examples, and
// those before the closing texts.
void WriteTail(Writer &w, const std::vector<const DocRecord *> &records) {
    for (auto *d : records) {
        if (!d || d->note.empty()) continue;
        w.Break();
        w.Put("Note:");
        w.Break();
        w.PutBlock(d->note, 1);
    }
    for (auto *d : records) {
        if (!d || d->example.empty()) continue;
        w.Break();
        w.Put("Example:");
        w.Break();
        w.PutBlock(d->example, 1);
    }
    for (auto *d : records) {
        if (!d || d->closing.empty()) continue;
        w.Break();
        w.PutBlock(d->closing, 0);
    }
}

}  // namespace

std::string ComposeDoc(const std::vector<DocOverload> &all, std::string_view name, bool property) {
    std::string out;
    Writer w(out);

    std::vector<DocOverload> overloads;
    std::vector<Signature> sigs;
    for (auto &o : all) {
        Signature sig = ParseSignature(o.signature);
        // Of exactly two overloads, a plain `__init__(self)` is dropped, so the remaining one
        // normally gets the flat layout of a single overload.
        if (all.size() == 2 && IsBareInit(sig)) continue;
        overloads.push_back(o);
        sigs.push_back(std::move(sig));
    }
    std::vector<const DocRecord *> records;
    for (auto &o : overloads) records.push_back(o.record);

    if (!property) {
        for (auto &o : overloads) {
            w.Put(Trim(o.signature));
            w.Break();
        }
    }

    if (overloads.size() == 1) {
        const DocRecord *d = records[0];
        if (d && !d->summary.empty()) WriteSummary(w, d->summary, property);
        if (d && !d->description.empty()) {
            w.Break();
            w.Put(d->description);
            w.Break();
        }
        WriteSections(w, sigs[0], d, 0, false);
        WriteTail(w, records);
        return out;
    }

    std::string summary;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const DocRecord *d = records[i];
        if (!d || d->summary.empty()) continue;
        // This can leave a leading blank when the first records have no summary; it is trimmed
        // before writing.
        if (!summary.empty() || i > 0) summary += ' ';
        summary += d->summary;
    }
    // Without a summary from any overload, the name serves as one.
    if (Trim(summary).empty()) summary = std::string(name);
    if (property) summary += " property";
    WriteSummary(w, Trim(summary), property);

    for (auto *d : records) {
        if (!d || d->description.empty()) continue;
        w.Break();
        w.Put(d->description);
        w.Break();
    }

    bool wrote_section = false;
    // Sections are written to a buffer first, so that an overload with none gets no heading.
    // Numbers follow the position in the list: if the first of two has no sections, the other is
    // still Overload 2.
    std::string sections;
    for (std::size_t k = 0; k < overloads.size(); ++k) {
        sections.clear();
        Writer s(sections);
        // Level 1 puts the content inside the admonition. The buffer starts with a line break,
        // which gives the blank line after the heading.
        WriteSections(s, sigs[k], records[k], 1, true);
        if (sections.empty()) continue;
        if (wrote_section) w.Break();
        w.Put(".. admonition:: Overload ");
        w.Put(std::to_string(k + 1));
        w.Put(".");
        w.Break();
        w.Put(sections);
        wrote_section = true;
    }
    WriteTail(w, records);
    return out;
}

}  // namespace libzel
