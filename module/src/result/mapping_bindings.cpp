// Result.ModelConversion.IntermediateMapping with its key, value and item views.
#include <nanobind/nanobind.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>

#include <stdexcept>
#include <string>

#include "libzel/format.hpp"
#include "libzel/poly/format_poly.hpp"
#include "libzel/result/mapping_entries.hpp"
#include "result/mapping_bindings.hpp"
#include "result/mapping_docs.hpp"
#include "result/pretty.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::IntermediateMapping;
using libzel::MappingCursor;

// Chooses at compile time which part of an entry a view returns. Each value makes MappingView a
// separate C++ type and so a separate Python class.
enum class ViewKind { Keys, Values, Items };

// A view's own cursor over the mapping; owns nothing, the Python view keeps
// the object it came from alive.
template <ViewKind Kind>
struct MappingView {
    // The entry the next __next__ returns; only Next moves it.
    MappingCursor cursor;
    // Used for length, membership, text and new iterations, none of which depend on where the
    // cursor stands.
    const IntermediateMapping *mapping;
};

// Backs keys, values and items and every __iter__. The result holds bare pointers to the mapping,
// so each binding that returns it needs keep_alive<0, 1>.
template <ViewKind Kind>
MappingView<Kind> ViewAtStart(const IntermediateMapping &mapping) {
    return {MappingCursor(&mapping), &mapping};
}

// The expression of a single variable of the input allocator; KeyError with
// the key's text otherwise.
libzel::Poly Lookup(const IntermediateMapping &mapping, const libzel::Poly &key) {
    // Uses invalid_argument as its internal signal for a missing key. The try also encloses Find,
    // so an invalid_argument thrown there reaches Python as KeyError too.
    try {
        // The order counts: FrontTerm().first[0] below is read only once the key is known to be a
        // single variable. A mapping without an input allocator has no valid key, and a variable
        // of another allocator is refused even if its index matches.
        if (!key.IsVariable() || !mapping.input_allocator || key.allocator() != mapping.input_allocator) {
            throw std::invalid_argument(libzel::Format("{}", key));
        }
        auto value = mapping.Find(key.FrontTerm().first[0]);
        if (!value) throw std::invalid_argument(libzel::Format("{}", key));
        // The move is explicit because *value is not a local variable that return would move by
        // itself.
        return std::move(*value);
    } catch (const std::invalid_argument &e) {
        throw nb::key_error(e.what());
    }
}

// The whole mapping in entry order, whatever a view's cursor, joined by ", ".
template <typename Write>
std::string JoinEntries(const IntermediateMapping &mapping, Write write) {
    // The caller's `write` picks the part of an entry to show and its brackets. An empty mapping
    // gives an empty string, so a keys view then reads IntermediateMapping.KeysView([]).
    fmt::memory_buffer out;
    bool first = true;
    for (MappingCursor cursor(&mapping); !cursor.AtEnd(); ++cursor) {
        if (!first) fmt::format_to(std::back_inserter(out), ", ");
        first = false;
        write(out, *cursor);
    }
    return fmt::to_string(out);
}

// With two entries, the first two calls return them and the third raises StopIteration, as does
// every later call, since the cursor stays at the end.
template <ViewKind Kind>
nb::object Next(MappingView<Kind> &view) {
    if (view.cursor.AtEnd()) throw nb::stop_iteration();
    // The entry is read before the cursor steps on; the other way round the first entry would be
    // skipped and the last step would read past the end.
    auto [key, value] = *view.cursor;
    ++view.cursor;
    if constexpr (Kind == ViewKind::Keys) {
        return nb::cast(std::move(key));
    } else if constexpr (Kind == ViewKind::Values) {
        return nb::cast(std::move(value));
    } else {
        return nb::make_tuple(nb::cast(std::move(key)), nb::cast(std::move(value)));
    }
}

// A view is its own iterator, but __iter__ returns a new view at the first entry: after next(v), a
// for loop over v still starts from the beginning. The class is returned so that the caller can
// add __repr__ and __str__.
template <ViewKind Kind>
nb::class_<MappingView<Kind>> BindView(nb::handle scope, const char *name, const char *docstr) {
    using View = MappingView<Kind>;
    nb::class_<View> cls(scope, name, docstr);
    if constexpr (Kind == ViewKind::Keys) {
        // The second overload takes any object, None included, and answers False where a TypeError
        // would be raised otherwise. It has to stay second, or it would answer for polynomials
        // too.
        cls.def("__contains__", [](const View &v, const libzel::Poly &key) { return v.mapping->Contains(key); })
            .def("__contains__", [](const View &, nb::handle) { return false; }, nb::arg().none());
    }
    // Counts the whole mapping, not what is left: a view of three entries still has length 3 after
    // one __next__.
    cls.def("__len__", [](const View &v) { return libzel::MappingSize(*v.mapping); })
        .def("__bool__", [](const View &v) { return libzel::MappingSize(*v.mapping) != 0; })
        .def("__iter__", [](const View &v) { return ViewAtStart<Kind>(*v.mapping); }, nb::keep_alive<0, 1>())
        .def("__next__", &Next<Kind>);
    return cls;
}

}  // namespace

// Walks the entries with its own cursor, in the same order as the views.
void PrettyPrintMapping(const IntermediateMapping &mapping, nb::handle printer, bool cycle) {
    PrettyPrinter p(printer);
    if (cycle) {
        p.Text("IntermediateMapping(...)");
        return;
    }
    nb::object group = p.Open("IntermediateMapping({", "})");
    p.BreakableEmpty();
    bool first = true;
    for (MappingCursor cursor(&mapping); !cursor.AtEnd(); ++cursor) {
        if (!first) p.Comma();
        first = false;
        auto [key, value] = *cursor;
        // Key and value go out as one text, so the printer can break lines only between entries.
        p.Text(libzel::Format("{:r}: {:r}", key, value));
    }
    p.BreakableEmpty();
    PrettyPrinter::Close(group);
}

// Behaves like a read-only dict: iterating the mapping gives its keys, through the same view type
// that keys() returns.
void BindIntermediateMapping(nb::handle model_conversion_class) {
    nb::class_<IntermediateMapping> cls(model_conversion_class, "IntermediateMapping",
                                        "Mapping between original and intermediate variables during model conversion.");
    cls.def("__len__", &libzel::MappingSize)
        .def("__bool__", [](const IntermediateMapping &m) { return libzel::MappingSize(m) != 0; })
        .def("__repr__", [](const IntermediateMapping &m) { return libzel::Format("{:r}", m); })
        .def("__str__", [](const IntermediateMapping &m) { return libzel::Format("{}", m); })
        .def("_repr_pretty_", &PrettyPrintMapping)
        .def("__contains__", [](const IntermediateMapping &m, const libzel::Poly &key) { return m.Contains(key); })
        .def("__contains__", [](const IntermediateMapping &, nb::handle) { return false; }, nb::arg().none())
        .def("__iter__", &ViewAtStart<ViewKind::Keys>, nb::keep_alive<0, 1>())
        .def("__getitem__", &Lookup, doc(mapping_docs.getitem))
        .def("keys", &ViewAtStart<ViewKind::Keys>, nb::keep_alive<0, 1>())
        .def("values", &ViewAtStart<ViewKind::Values>, nb::keep_alive<0, 1>())
        .def("items", &ViewAtStart<ViewKind::Items>, nb::keep_alive<0, 1>());

    // The methods above already name the view types; nanobind looks up the Python class only when
    // a view is returned, so binding them here is early enough.
    BindView<ViewKind::Keys>(cls, "KeysView",
                             "View of keys in :class:`~vantrel.Result.ModelConversion.IntermediateMapping`.")
        .def("__repr__",
             [](const MappingView<ViewKind::Keys> &v) {
                 // Prints all keys, even from a view that has been partly iterated.
                 return libzel::Format("IntermediateMapping.KeysView([{}])",
                                       JoinEntries(*v.mapping, [](auto &out, auto e) {
                                           fmt::format_to(std::back_inserter(out), "{:r}", e.first);
                                       }));
             })
        .def("__str__", [](const MappingView<ViewKind::Keys> &v) {
            return libzel::Format("[{}]", JoinEntries(*v.mapping, [](auto &out, auto e) {
                                      fmt::format_to(std::back_inserter(out), "{}", e.first);
                                  }));
        });
    BindView<ViewKind::Items>(
        cls, "ItemsView", "View of key-value pairs in :class:`~vantrel.Result.ModelConversion.IntermediateMapping`.")
        .def("__repr__",
             [](const MappingView<ViewKind::Items> &v) {
                 return libzel::Format("IntermediateMapping.ItemsView([{}])",
                                       JoinEntries(*v.mapping, [](auto &out, auto e) {
                                           // The parentheses imitate the tuples that iterating
                                           // this view returns.
                                           fmt::format_to(std::back_inserter(out), "({:r}, {:r})", e.first, e.second);
                                       }));
             })
        .def("__str__", [](const MappingView<ViewKind::Items> &v) {
            return libzel::Format("[{}]", JoinEntries(*v.mapping, [](auto &out, auto e) {
                                      // Both halves use the plain form here, whereas a Python
                                      // tuple would show its members by repr().
                                      fmt::format_to(std::back_inserter(out), "({}, {})", e.first, e.second);
                                  }));
        });
    BindView<ViewKind::Values>(cls, "ValuesView",
                               "View of values in :class:`~vantrel.Result.ModelConversion.IntermediateMapping`.")
        .def("__repr__",
             [](const MappingView<ViewKind::Values> &v) {
                 return libzel::Format("IntermediateMapping.ValuesView([{}])",
                                       JoinEntries(*v.mapping, [](auto &out, auto e) {
                                           fmt::format_to(std::back_inserter(out), "{:r}", e.second);
                                       }));
             })
        .def("__str__", [](const MappingView<ViewKind::Values> &v) {
            return libzel::Format("[{}]", JoinEntries(*v.mapping, [](auto &out, auto e) {
                                      fmt::format_to(std::back_inserter(out), "{}", e.second);
                                  }));
        });
}

}  // namespace vantrel::detail
