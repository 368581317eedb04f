// The Python class Values with its key, value and item views.
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>

#include <string>
#include <utility>

#include "libzel/format.hpp"
#include "libzel/poly/format_poly.hpp"
#include "libzel/poly/values.hpp"
#include "result/pretty.hpp"
#include "result/result_bindings.hpp"
#include "result/values_docs.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

// Exposes libzel::Values to Python as a read-only mapping with key, value and item views. The
// three views share one template and differ only in a tag fixed at compile time. Values hands out
// a view placed at its first entry, and that object is container and iterator in one: __next__
// reads an entry and moves the position on, while __iter__ returns a new view at the start. A view
// holds a bare pointer to its Values, so the bindings that return one use keep_alive. Length and
// printing go back to the Values and ignore the position.
enum class ViewKind { Keys, Values, Items };

// A position in the entries of the viewed Values; owns nothing, the Python
// object keeps the owner alive.
template <ViewKind Kind>
struct ValuesView {
    // Belongs to the entries of owner and is meaningful only against their end, so the two fields
    // must be set together, as ViewAtStart does.
    libzel::ValuesEntryView::iterator position;
    // Not null: ViewAtStart takes it from a reference.
    libzel::Values *owner;
};

using ValuesKeysView = ValuesView<ViewKind::Keys>;
using ValuesValuesView = ValuesView<ViewKind::Values>;
using ValuesItemsView = ValuesView<ViewKind::Items>;

// Every entry from the first, whatever a view's position, separated by ", ".
template <typename Write>
std::string JoinEntries(const libzel::Values &values, Write write) {
    // write receives the iterator, not the entry, so that a writer needing only the number can use
    // raw() and leave the key alone. An empty Values gives an empty text.
    fmt::memory_buffer out;
    bool first = true;
    for (auto it = values.Entries().begin(); it != values.Entries().end(); ++it) {
        if (!first) fmt::format_to(std::back_inserter(out), ", ");
        first = false;
        write(out, it);
    }
    return fmt::to_string(out);
}

// The text between the braces of Values({...}), with each key in its repr form.
std::string ReprEntries(const libzel::Values &values) {
    return JoinEntries(values, [](fmt::memory_buffer &out, auto it) {
        auto [key, value] = *it;
        fmt::format_to(std::back_inserter(out), "{:r}: {}", key, value);
    });
}

// The view points at the argument itself, so a binding that returns one needs keep_alive<0, 1> to
// hold the Values.
template <ViewKind Kind>
ValuesView<Kind> ViewAtStart(libzel::Values &values) {
    return {values.Entries().begin(), &values};
}

// Yields the entry at the position and steps past it. With two entries, the third call finds the
// end and raises StopIteration; the position stays there, so later calls raise as well.
template <ViewKind Kind>
nb::object Next(ValuesView<Kind> &view) {
    if (view.position == view.owner->Entries().end()) throw nb::stop_iteration();
    // The entry is remembered before the step, so the position has already moved on if building
    // the Python objects throws.
    auto it = view.position;
    ++view.position;
    // Only the number is needed here, so it is read through raw() without making a key.
    if constexpr (Kind == ViewKind::Values) {
        return nb::float_(it.raw().second);
    } else {
        // auto without a reference makes a local copy of the pair, which is why the key can be
        // moved into its Python object without touching the entries.
        auto [key, value] = *it;
        nb::object key_object = nb::cast(std::move(key));
        if constexpr (Kind == ViewKind::Keys) {
            return key_object;
        } else {
            return nb::make_tuple(key_object, value);
        }
    }
}

// Binds what the three kinds have in common and returns the class, so that the caller can add
// __next__ and the texts. __len__ counts all entries, not those left: a view of 3 still reports 3
// after one next().
template <ViewKind Kind>
nb::class_<ValuesView<Kind>> BindView(nb::handle scope, const char *name, const char *docstr) {
    using View = ValuesView<Kind>;
    nb::class_<View> cls(scope, name, docstr);
    cls.def("__len__", [](const View &v) { return v.owner->Entries().size(); })
        .def("__bool__", [](const View &v) { return !v.owner->Entries().empty(); })
        .def("__iter__", [](const View &v) { return ViewAtStart<Kind>(*v.owner); }, nb::keep_alive<0, 1>());
    return cls;
}

void PrettyPrintValues(const libzel::Values &values, nb::handle printer, bool cycle) {
    PrettyPrinter p(printer);
    // An object already being printed is cut short here, before a group is opened.
    if (cycle) {
        p.Text("Values(...)");
        return;
    }
    nb::object group = p.Open("Values({", "})");
    p.BreakableEmpty();
    bool first = true;
    for (auto it = values.Entries().begin(); it != values.Entries().end(); ++it) {
        // The comma comes before every entry but the first, so none trails the last one and an
        // empty Values prints no entries at all.
        if (!first) p.Comma();
        first = false;
        auto [key, value] = *it;
        p.Text(libzel::Format("{:r}: {}", key, value));
    }
    p.BreakableEmpty();
    PrettyPrinter::Close(group);
}

}  // namespace

// The Values class comes first because the view classes are nested in it.
void RegisterValues(nb::module_ &m) {
    nb::class_<libzel::Values> cls(m, "Values", "Mapping from variables to numeric values in a solution.");

    // nanobind first tries the overloads without implicit conversions, so a Poly reaches Contains,
    // while anything else, None included, is taken by the second one and answers False instead of
    // raising TypeError.
    BindView<ViewKind::Keys>(cls, "KeysView", "View of keys in :class:`~vantrel.Values`.")
        .def("__next__", &Next<ViewKind::Keys>, nb::sig("def __next__(self) -> Poly"))
        .def("__contains__", [](const ValuesKeysView &v, const libzel::Poly &key) { return v.owner->Contains(key); })
        .def("__contains__", [](const ValuesKeysView &, nb::handle) { return false; }, nb::arg().none())
        .def("__repr__",
             [](const ValuesKeysView &v) {
                 // Lists every key, even when the view has been partly consumed.
                 return libzel::Format("Values.KeysView([{}])", JoinEntries(*v.owner, [](auto &out, auto it) {
                                           fmt::format_to(std::back_inserter(out), "{:r}", (*it).first);
                                       }));
             })
        .def("__str__", [](const ValuesKeysView &v) {
            return libzel::Format("[{}]", JoinEntries(*v.owner, [](auto &out, auto it) {
                                      fmt::format_to(std::back_inserter(out), "{}", (*it).first);
                                  }));
        });

    // There is no __contains__ here or on ItemsView, so Python's in operator walks a new iterator
    // from the start and compares each element.
    BindView<ViewKind::Values>(cls, "ValuesView", "View of values in :class:`~vantrel.Values`.")
        .def("__next__", &Next<ViewKind::Values>, nb::sig("def __next__(self) -> float"))
        .def("__repr__",
             [](const ValuesValuesView &v) {
                 return libzel::Format("Values.ValuesView([{}])", JoinEntries(*v.owner, [](auto &out, auto it) {
                                           fmt::format_to(std::back_inserter(out), "{}", it.raw().second);
                                       }));
             })
        .def("__str__", [](const ValuesValuesView &v) {
            return libzel::Format("[{}]", JoinEntries(*v.owner, [](auto &out, auto it) {
                                      fmt::format_to(std::back_inserter(out), "{}", it.raw().second);
                                  }));
        });

    // Each element is a tuple of key and number, and the texts write it in parentheses to match.
    BindView<ViewKind::Items>(cls, "ItemsView", "View of key-value pairs in :class:`~vantrel.Values`.")
        .def("__next__", &Next<ViewKind::Items>, nb::sig("def __next__(self) -> tuple[Poly, float]"))
        .def("__repr__",
             [](const ValuesItemsView &v) {
                 return libzel::Format("Values.ItemsView([{}])", JoinEntries(*v.owner, [](auto &out, auto it) {
                                           auto [key, value] = *it;
                                           fmt::format_to(std::back_inserter(out), "({:r}, {})", key, value);
                                       }));
             })
        .def("__str__", [](const ValuesItemsView &v) {
            return libzel::Format("[{}]", JoinEntries(*v.owner, [](auto &out, auto it) {
                                      auto [key, value] = *it;
                                      fmt::format_to(std::back_inserter(out), "({}, {})", key, value);
                                  }));
        });

    // Membership follows the same pair of overloads as KeysView: a Poly is looked up, anything
    // else is simply not contained.
    cls.def("__len__", [](const libzel::Values &v) { return v.Entries().size(); })
        .def("__bool__", [](const libzel::Values &v) { return !v.Entries().empty(); })
        .def("__contains__", [](const libzel::Values &v, const libzel::Poly &key) { return v.Contains(key); })
        .def("__contains__", [](const libzel::Values &, nb::handle) { return false; }, nb::arg().none())
        .def(
            "__getitem__",
            [](const libzel::Values &v, const libzel::Poly &key) {
                // The key is checked before ValueOf, so a missing one raises KeyError with the
                // key's text, as a Python dict would. The exception copies the text, so the
                // temporary string may end with the statement.
                if (!v.Contains(key)) throw nb::key_error(libzel::Format("{}", key).c_str());
                return v.ValueOf(key);
            },
            doc(values_docs.getitem))
        .def("__iter__", &ViewAtStart<ViewKind::Keys>, nb::keep_alive<0, 1>())
        .def("keys", &ViewAtStart<ViewKind::Keys>, nb::keep_alive<0, 1>())
        .def("values", &ViewAtStart<ViewKind::Values>, nb::keep_alive<0, 1>())
        .def("items", &ViewAtStart<ViewKind::Items>, nb::keep_alive<0, 1>())
        .def("__repr__", [](const libzel::Values &v) { return libzel::Format("Values({{{}}})", ReprEntries(v)); })
        .def("__str__",
             [](const libzel::Values &v) {
                 // Keys have a format of their own here, different from the {:r} in ReprEntries,
                 // so this text cannot reuse that helper.
                 return libzel::Format("{{{}}}", JoinEntries(v, [](auto &out, auto it) {
                                           auto [key, value] = *it;
                                           fmt::format_to(std::back_inserter(out), "{:l}: {}", key, value);
                                       }));
             })
        .def("_repr_pretty_", &PrettyPrintValues, nb::arg("printer"), nb::arg("cycle"));
}

}  // namespace vantrel::detail
