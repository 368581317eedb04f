/*
 * Replaces the doc strings of nanobind functions with texts composed from structured records.
 * doc() stores a record and gives nanobind a short key instead of a text. After
 * install_docstring_composer() has hooked the attribute lookup of nanobind's function types,
 * reading __doc__ collects the keys from __nb_signature__, finds their records and lets
 * ComposeDoc() merge them with the parsed signatures. Properties hold a plain string, so
 * document_properties() rewrites theirs in one walk; this needs the hooks in place, because
 * ComposeFor() calls the saved original lookup. Records and keys share one registry that only
 * grows.
 */
#include "vantrel/docstring.hpp"

#include <Python.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace nb = nanobind;

namespace vantrel {
namespace {

// Keys handed to nanobind in place of doc texts: a marker and the record's index.
constexpr std::string_view kKeyPrefix = "\x1evantrel-doc:";

// A key carries a position in `records`, so entries must never be removed or reordered: keys
// already given out would then lead to other texts.
struct Registry {
    // Held by pointer so that a record keeps its address when the vector grows; FindRecord() hands
    // out raw pointers.
    std::vector<std::shared_ptr<docstring>> records;
    std::deque<std::string> keys;  // stable addresses for nanobind
};

Registry &GetRegistry() {
    static Registry *registry = new Registry;  // lives as long as the process
    return *registry;
}

// Returns null for a text that is no key, which is how ordinary doc strings are told apart, and
// for an index beyond the records. The prefix followed by "12" gives record 12.
const docstring *FindRecord(std::string_view key) {
    if (key.substr(0, kKeyPrefix.size()) != kKeyPrefix) return nullptr;
    // strtoull needs a terminated string, which a view does not guarantee, hence the copy.
    auto index = std::strtoull(std::string(key.substr(kKeyPrefix.size())).c_str(), nullptr, 10);
    auto &records = GetRegistry().records;
    return index < records.size() ? records[index].get() : nullptr;
}

// ----------------------------------------------------------------- parsing

struct Param {
    // Views into the parsed signature text, which must outlive them. An absent part is empty.
    std::string_view name, type, default_value;
};

struct Signature {
    std::string_view name;
    // In written order, with "self", "/" and "*" kept as entries. WriteSections() finds a
    // parameter's text by its position here, so dropping the markers would shift the texts.
    std::vector<Param> params;
    std::string_view returns;
};

std::string_view Trim(std::string_view s) {
    const char *blanks = " \t\r\n";
    auto b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    // Both ends are inclusive, hence the + 1: in "  a b " the first non-blank is at 2 and the last
    // at 4, which gives 3 characters.
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// Calls f(index) for each character of s that stands at the top level
// (outside brackets and quotes).
template <typename F>
void ForTopLevel(std::string_view s, F f) {
    // The closing characters still awaited, innermost last. In "Callable[[int], str], b" the comma
    // after "[int]" is met with one bracket open and skipped, and only the one before "b" reaches
    // f.
    std::vector<char> open;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // Inside quotes brackets mean nothing. Only the matching quote ends the string, and a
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
            if (c == open.back()) open.pop_back();
            continue;
        }
        // f returns false to end the scan early.
        if (!f(i)) return;
    }
}

// For "label: str = ''" the colon is at 5 and the equals sign at 11, which gives the name "label",
// the type "str" and the default "''". The scan ends at the first top-level equals sign, so
// characters in the default cannot be taken for a separator.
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

// For "f(a: int, b: str = ',') -> str" the list between the parentheses is split at the first
// comma only, since the second is quoted. The result is the name "f", the parameters a and b, and
// the return type "str".
Signature ParseSignature(std::string_view text) {
    Signature sig;
    text = Trim(text);
    auto open = text.find('(');
    auto close = text.rfind(')');
    // A text without a parameter list becomes the name as a whole, with no parameters and no
    // return type.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        sig.name = text;
        return sig;
    }
    sig.name = Trim(text.substr(0, open));
    std::string_view rest = text.substr(close + 1);
    if (auto arrow = rest.find("->"); arrow != std::string_view::npos) sig.returns = Trim(rest.substr(arrow + 2));
    std::string_view list = text.substr(open + 1, close - open - 1);
    // Without this exit, the push after the loop would add one nameless parameter for "()".
    if (Trim(list).empty()) return sig;
    std::size_t start = 0;
    ForTopLevel(list, [&](std::size_t i) {
        if (list[i] == ',') {
            sig.params.push_back(ParseParam(list.substr(start, i - start)));
            start = i + 1;
        }
        return true;
    });
    // The last parameter has no comma behind it, so the loop never pushes it.
    sig.params.push_back(ParseParam(list.substr(start)));
    return sig;
}

// Also true for an empty list. Markers do not count, so no empty Args section is written for them.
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
    // Appends to a string owned by the caller, which must outlive the writer.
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
            // Without a further newline `nl` is npos, and substr then takes the whole rest.
            Put(text.substr(0, nl));
            first = false;
            if (nl == std::string_view::npos) break;
            text.remove_prefix(nl + 1);
        }
    }

    // Every line on a line of its own at `level`.
    void PutBlock(std::string_view text, int level) {
        while (true) {
            auto nl = text.find('\n');
            Indent(level);
            Put(text.substr(0, nl));
            Break();
            if (nl == std::string_view::npos) break;
            text.remove_prefix(nl + 1);
        }
    }

    void PutEscaped(std::string_view s) {
        for (char c : s) {
            // An asterisk starts emphasis in reStructuredText, so "*args" is written as "\*args".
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
void WriteSections(Writer &w, const Signature &sig, const docstring *rec, int level, bool bullets) {
    // Stands in for a missing record, so the code below can read the fields without null checks
    // and still lists parameters and types from the signature.
    static const docstring empty;
    const docstring &d = rec ? *rec : empty;

    if (!sig.params.empty() && !OnlySelf(sig)) {
        w.Break();
        w.Indent(level);
        w.Put("Args:");
        w.Break();
        for (std::size_t i = 0; i < sig.params.size(); ++i) {
            const Param &p = sig.params[i];
            // The positional-only and keyword-only markers are no parameters.
            if (p.name == "self" || p.name == "/" || p.name == "*") continue;
            // The record's texts run parallel to the full signature, including "self" and the
            // markers: in (self, x, *, y) the text of y is at index 3. A shorter list just leaves
            // the later parameters without text.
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
            // The colon appears only if something follows it. A parameter x of type int with
            // default 3 and no text reads "x (int): Defaults to ``3``."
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

    // A return type of None or none at all drops the section, unless the record has something to
    // say about the result.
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
    // For functions this leaves a blank line after the signature lines. A property has no such
    // lines, so its summary starts the text.
    if (!property) w.Break();
    w.Put(summary);
    w.Break();
}

void WriteTail(Writer &w, const std::vector<const docstring *> &records) {
    // One pass per kind puts the notes of all overloads before the examples, and these before the
    // closing texts.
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

// The record is copied, so the caller's may go away. It is pushed before the key is built, which
// makes size() - 1 its index: the first call yields the prefix followed by "0".
const char *doc(const docstring &record) {
    auto &registry = GetRegistry();
    registry.records.push_back(std::make_shared<docstring>(record));
    registry.keys.push_back(std::string(kKeyPrefix) + std::to_string(registry.records.size() - 1));
    return registry.keys.back().c_str();
}

std::string ComposeDoc(const std::vector<DocOverload> &all, std::string_view name, bool property) {
    // Reused between calls to spare allocations. The return statements copy it, so the next call
    // cannot change a text already returned.
    thread_local std::string buffer;
    buffer.clear();
    Writer w(buffer);

    std::vector<DocOverload> overloads;
    std::vector<Signature> sigs;
    for (auto &o : all) {
        Signature sig = ParseSignature(o.signature);
        // A class with a default constructor and one other is documented as if it had only the
        // other, which gives it the flat layout below instead of numbered overloads.
        if (all.size() == 2 && IsBareInit(sig)) continue;
        overloads.push_back(o);
        sigs.push_back(std::move(sig));
    }
    // Built from the filtered list, so `overloads`, `sigs` and `records` share their indices.
    std::vector<const docstring *> records;
    for (auto &o : overloads) records.push_back(o.record);

    if (!property) {
        for (auto &o : overloads) {
            w.Put(Trim(o.signature));
            w.Break();
        }
    }

    if (overloads.size() == 1) {
        const docstring *d = records[0];
        if (d && !d->summary.empty()) WriteSummary(w, d->summary, property);
        if (d && !d->description.empty()) {
            w.Break();
            w.Put(d->description);
            w.Break();
        }
        WriteSections(w, sigs[0], d, 0, false);
        WriteTail(w, records);
        return buffer;
    }

    // Summaries are joined by single spaces. If only the second record has one, the result starts
    // with a space, which Trim() removes below.
    std::string summary;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const docstring *d = records[i];
        if (!d || d->summary.empty()) continue;
        if (!summary.empty() || i > 0) summary += ' ';
        summary += d->summary;
    }
    // With no summary in the records, the function's name takes its place.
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
    std::string sections;
    for (std::size_t k = 0; k < overloads.size(); ++k) {
        // Each overload is written to a string of its own first, so one without sections gets no
        // heading. The number still follows the order of the signature lines: if the second of
        // three is empty, the headings read 1 and 3.
        sections.clear();
        Writer s(sections);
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
    return buffer;
}

// ------------------------------------------------------- nanobind bridge

namespace {

// nanobind's functions and methods share one attribute hook; bound methods have their own.
getattrofunc original_func_getattro = nullptr;
// Both pointers are null until install_docstring_composer() saves the original lookups, to which
// the hooks pass on whatever they do not answer.
getattrofunc original_bound_getattro = nullptr;

bool IsDocName(PyObject *attr) {
    return PyUnicode_Check(attr) && PyUnicode_CompareWithASCIIString(attr, "__doc__") == 0;
}

// The composed text when the function has records, else nothing (nanobind's own text stands).
std::optional<std::string> ComposeFor(PyObject *func, bool property) {
    nb::object overloads = nb::steal(PyObject_GetAttrString(func, "__nb_signature__"));
    if (!overloads.is_valid()) {
        // A failed lookup leaves a Python error pending, which has to be cleared because this
        // function goes on to return normally.
        PyErr_Clear();
        return std::nullopt;
    }
    std::vector<const docstring *> records;
    bool any = false;
    for (nb::handle item : overloads) {
        nb::handle text = nb::borrow<nb::tuple>(item)[1];
        // Entry 1 of each overload's tuple is its doc text, here the key given out by doc(). One
        // known key is enough to compose; the other overloads then appear with their signatures
        // alone.
        const docstring *rec = text.is_none() ? nullptr : FindRecord(nb::cast<std::string_view>(text));
        any |= rec != nullptr;
        records.push_back(rec);
    }
    if (!any) return std::nullopt;

    // nanobind's own text starts with one rendered signature per overload and line.
    nb::str doc_name("__doc__");
    // Calls the saved lookup directly. Asking for __doc__ in the usual way would run the hook and
    // come back here without end.
    nb::object rendered = nb::steal(original_func_getattro(func, doc_name.ptr()));
    if (!rendered.is_valid()) throw nb::python_error();
    std::string_view text = nb::cast<std::string_view>(rendered);
    std::vector<DocOverload> items;
    // The lines are paired with the records by order, so each signature must fill exactly one
    // line. The views point into `rendered`, which has to live until ComposeDoc() has returned.
    for (auto *rec : records) {
        auto nl = text.find('\n');
        items.push_back({text.substr(0, nl), rec});
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    }
    std::string name = nb::cast<std::string>(nb::handle(func).attr("__name__"));
    return ComposeDoc(items, name, property);
}

// `func` supplies the records and `self` is the object that was asked. They differ for a bound
// method, whose own lookup must receive the bound object.
PyObject *DocOr(PyObject *func, PyObject *self, PyObject *attr, getattrofunc original) {
    if (IsDocName(attr)) {
        try {
            if (auto text = ComposeFor(func, false)) return nb::str(text->data(), text->size()).release().ptr();
        } catch (nb::python_error &e) {
            // Python calls this through a C slot, which no C++ exception may leave. The error is
            // handed back to Python, and null signals the failure.
            e.restore();
            return nullptr;
        } catch (const std::exception &e) {
            PyErr_SetString(PyExc_RuntimeError, e.what());
            return nullptr;
        }
    }
    return original(self, attr);
}

PyObject *FuncGetAttr(PyObject *self, PyObject *attr) { return DocOr(self, self, attr, original_func_getattro); }

PyObject *BoundGetAttr(PyObject *self, PyObject *attr) {
    // Must come first: the lookup of __func__ below passes through this same hook and would
    // otherwise never end.
    if (!IsDocName(attr)) return original_bound_getattro(self, attr);
    nb::object func = nb::steal(PyObject_GetAttrString(self, "__func__"));
    if (!func.is_valid()) return nullptr;
    return DocOr(func.ptr(), self, attr, original_bound_getattro);
}

PyObject *FuncDoc(PyObject *self, void *) {
    nb::str name("__doc__");
    return FuncGetAttr(self, name.ptr());
}

PyObject *BoundDoc(PyObject *self, void *) {
    nb::str name("__doc__");
    return BoundGetAttr(self, name.ptr());
}

// The descriptors keep a pointer to these definitions, so they need static storage. With no
// setter, __doc__ is read-only through them.
PyGetSetDef func_doc_getset{"__doc__", FuncDoc, nullptr, nullptr, nullptr};
PyGetSetDef bound_doc_getset{"__doc__", BoundDoc, nullptr, nullptr, nullptr};

// Both routes to __doc__: attribute access (the type's hook) and generic
// lookup through the type's descriptor (object.__getattribute__, as pydoc does).
void Hook(PyTypeObject *type, getattrofunc replacement, PyGetSetDef *getset) {
    type->tp_getattro = replacement;
    nb::object descr = nb::steal(PyDescr_NewGetSet(type, getset));
    if (!descr.is_valid() || PyDict_SetItemString(type->tp_dict, "__doc__", descr.ptr()) != 0)
        throw nb::python_error();
    // The type's dictionary was changed directly, so Python's cached attribute lookups for the
    // type have to be invalidated.
    PyType_Modified(type);
}

// Keeps the walk inside the package: a module found in a namespace is entered only if its name
// starts with the 7 characters "vantrel", so imported ones such as sys are left out.
bool IsOwnModule(nb::handle value) {
    if (!PyModule_Check(value.ptr())) return false;
    const char *name = PyModule_GetName(value.ptr());
    if (!name) {
        PyErr_Clear();
        return false;
    }
    return std::string_view(name).substr(0, 7) == "vantrel";
}

void DocumentPropertiesOf(nb::handle scope, std::vector<PyObject *> &seen) {
    // Modules and classes can refer to each other or appear under several names. Without this
    // check such a cycle would recurse forever.
    for (PyObject *s : seen)
        if (s == scope.ptr()) return;
    seen.push_back(scope.ptr());
    nb::object dict = nb::steal(PyObject_GetAttrString(scope.ptr(), "__dict__"));
    if (!dict.is_valid()) {
        PyErr_Clear();
        return;
    }
    nb::object items = nb::steal(PyMapping_Values(dict.ptr()));
    if (!items.is_valid()) throw nb::python_error();
    for (nb::handle value : items) {
        if (PyType_Check(value.ptr()) || IsOwnModule(value)) {
            DocumentPropertiesOf(value, seen);
        } else if (PyObject_TypeCheck(value.ptr(), &PyProperty_Type)) {
            nb::object prop_doc = value.attr("__doc__");
            // Only a property whose text is still a key is rewritten. Composed texts are not keys,
            // so a second walk leaves them alone.
            if (!nb::isinstance<nb::str>(prop_doc) || !FindRecord(nb::cast<std::string_view>(prop_doc))) continue;
            nb::object accessor = value.attr("fget");
            // A write-only property has no getter, so its setter supplies the signature and the
            // record.
            if (accessor.is_none()) accessor = value.attr("fset");
            if (auto text = ComposeFor(accessor.ptr(), true)) value.attr("__doc__") = nb::str(text->data(), text->size());
        }
    }
}

}  // namespace

void install_docstring_composer() {
    // A second run would save the hooks themselves as the originals, and each lookup would then
    // call itself without end.
    if (original_func_getattro) return;
    // nanobind's types are reached through sample objects: a plain function, a method, and the
    // bound method obtained by calling the method's descriptor slot with None as the instance.
    nb::object func = nb::cpp_function([] {});
    nb::object method = nb::cpp_function([](nb::handle) {}, nb::is_method());
    descrgetfunc bind = Py_TYPE(method.ptr())->tp_descr_get;
    nb::object bound = nb::steal(bind(method.ptr(), Py_None, nullptr));
    if (!bound.is_valid()) throw nb::python_error();

    // Saved before the first Hook() call, which overwrites these slots.
    original_func_getattro = Py_TYPE(func.ptr())->tp_getattro;
    original_bound_getattro = Py_TYPE(bound.ptr())->tp_getattro;
    Hook(Py_TYPE(func.ptr()), FuncGetAttr, &func_doc_getset);
    // Functions and methods are separate types with the same lookup, so both get FuncGetAttr and
    // share one saved original.
    Hook(Py_TYPE(method.ptr()), FuncGetAttr, &func_doc_getset);
    Hook(Py_TYPE(bound.ptr()), BoundGetAttr, &bound_doc_getset);
}

// To be called once the classes below `scope` are bound, because properties added later are not
// seen by this walk.
void document_properties(nb::handle scope) {
    std::vector<PyObject *> seen;
    DocumentPropertiesOf(scope, seen);
}

}  // namespace vantrel
