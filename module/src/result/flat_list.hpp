// The list-like Python classes over per-solve lists (Result.SolutionList,
// Result.ValuesList, Result.GraphConversion.ChainBreakFractions) and their
// iterators, bound by one template.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "libzel/format.hpp"
#include "libzel/result/solution_list.hpp"
#include "operators/sequence.hpp"
#include "result/pretty.hpp"
#include "result/result_docs.hpp"

namespace vantrel::detail {

// Walks a snapshot of the active index taken at __iter__, so sorting or
// re-syncing the list meanwhile never frees what it reads. The lists belong
// to the owner, which the Python iterator keeps alive.
template <typename T>
struct FlatIterator {
    std::shared_ptr<const libzel::FlatIndex> index;
    std::size_t position;
    const libzel::PerSolveLists<T> *lists;
};

template <typename List>
using ElementOf = std::remove_cvref_t<decltype(std::declval<const List &>().view()[0])>;

template <typename List>
FlatIterator<ElementOf<List>> IterateList(const List &list) {
    return {std::make_shared<const libzel::FlatIndex>(list.active_index()), 0, &list.lists()};
}

// The flat position of a Python index; IndexError outside -n .. n-1.
inline std::size_t FlatPosition(std::int64_t key, std::size_t n) {
    auto size = static_cast<std::int64_t>(n);
    if (key < -size || key >= size) throw nanobind::index_error("list index out of range");
    return static_cast<std::size_t>(key < 0 ? key + size : key);
}

// Doubles are returned as floats; other elements as references kept alive by `parent`.
template <typename T>
nanobind::object ElementObject(const T &element, nanobind::handle parent) {
    if constexpr (std::is_same_v<T, double>) {
        return nanobind::float_(element);
    } else {
        return nanobind::cast(&element, nanobind::rv_policy::reference_internal, parent);
    }
}

template <typename T>
nanobind::object NextElement(nanobind::handle self) {
    auto &it = nanobind::cast<FlatIterator<T> &>(self);
    if (it.position == it.index->size()) throw nanobind::stop_iteration();
    const auto &entry = (*it.index)[it.position++];
    return ElementObject((*(*it.lists)[entry.first])[entry.second], self);
}

template <typename T>
void BindIterator(nanobind::handle list_class, const char *element_type) {
    using Iterator = FlatIterator<T>;
    nanobind::class_<Iterator>(list_class, "Iterator")
        .def("__iter__", [](nanobind::handle self) { return nanobind::borrow(self); },
             nanobind::sig(libzel::Format("def __iter__(self) -> {}.Iterator",
                                          nanobind::cast<std::string>(list_class.attr("__qualname__")))
                               .c_str()))
        .def("__next__", &NextElement<T>,
             nanobind::sig(libzel::Format("def __next__(self) -> {}", element_type).c_str()));
}

// A copy of every element joined by ", ": through Python repr() or str() of
// a new object, or for doubles the shortest text that reads back.
template <typename List>
std::string JoinElements(const List &list, bool repr) {
    fmt::memory_buffer out;
    auto view = list.view();
    for (std::size_t k = 0; k < view.size(); ++k) {
        if (k) fmt::format_to(std::back_inserter(out), ", ");
        if constexpr (std::is_same_v<ElementOf<List>, double>) {
            fmt::format_to(std::back_inserter(out), "{}", view[k]);
        } else {
            nanobind::object element = nanobind::cast(ElementOf<List>(view[k]));
            if (repr) {
                fmt::format_to(std::back_inserter(out), "{:r}", nanobind::handle(element));
            } else {
                fmt::format_to(std::back_inserter(out), "{}", nanobind::handle(element));
            }
        }
    }
    return fmt::to_string(out);
}

template <typename List>
void PrettyPrintList(const List &list, const std::string &name, nanobind::handle printer, bool cycle) {
    PrettyPrinter p(printer);
    if (cycle) {
        p.Text(libzel::Format("{}(...)", name));
        return;
    }
    nanobind::object group = p.Open(libzel::Format("{}([", name), "])");
    p.BreakableEmpty();
    auto view = list.view();
    for (std::size_t k = 0; k < view.size(); ++k) {
        if (k) p.Comma();
        if constexpr (std::is_same_v<ElementOf<List>, double>) {
            p.Text(nanobind::cast<std::string>(nanobind::str(nanobind::float_(view[k]))));
        } else {
            p.Nested(nanobind::cast(ElementOf<List>(view[k])));
        }
    }
    p.BreakableEmpty();
    PrettyPrinter::Close(group);
}

// Binds the iterator class, then the list class named `name` under `scope`.
template <typename List>
nanobind::class_<List> BindFlatList(nanobind::handle scope, const char *name, const char *docstr,
                                    const char *element_type) {
    using T = ElementOf<List>;
    nanobind::class_<List> cls(scope, name, docstr);
    BindIterator<T>(cls, element_type);
    std::string short_name = name;
    cls.def("__iter__", &IterateList<List>, nanobind::keep_alive<0, 1>())
        .def("__len__", [](const List &l) { return l.size(); })
        .def("__bool__", [](const List &l) { return l.size() != 0; })
        .def(
            "__getitem__",
            [](nanobind::handle self, std::int64_t key) {
                const List &l = nanobind::cast<const List &>(self);
                return ElementObject(l.view()[FlatPosition(key, l.size())], self);
            },
            nanobind::arg("key"),
            nanobind::sig(libzel::Format("def __getitem__(self, key: int) -> {}", element_type).c_str()),
            doc(result_docs.getitem))
        .def("__repr__",
             [short_name](const List &l) {
                 return libzel::Format("{}([{}])", short_name, JoinElements(l, !std::is_same_v<T, double>));
             })
        .def("__str__", [](const List &l) { return libzel::Format("[{}]", JoinElements(l, false)); })
        .def("_repr_pretty_", [short_name](const List &l, nanobind::handle p, bool cycle) {
            PrettyPrintList(l, short_name, p, cycle);
        });
    return cls;
}

}  // namespace vantrel::detail
