// Result's own members, its SplitView, texts, client result and descriptor classes.
#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "libzel/format.hpp"
#include "operators/sequence.hpp"
#include "result/flat_list.hpp"
#include "result/pretty.hpp"
#include "result/result_bindings.hpp"
#include "result/result_docs.hpp"
#include "result/result_variant.hpp"
#include "result/timedelta.hpp"

namespace nb = nanobind;

namespace vantrel::detail {
namespace {

using libzel::ResultVariant;

// Runs f on the Result<Client> that the variant holds.
template <typename F>
decltype(auto) Visit(ResultVariant &result, F &&f) {
    // Every alternative must give the same return type from f, as std::visit demands; lambdas
    // whose branches or kinds differ therefore name nb::object or wrap their value in
    // ResultVariant. decltype(auto) passes a returned reference on as a reference.
    return std::visit(std::forward<F>(f), result);
}
template <typename F>
decltype(auto) Visit(const ResultVariant &result, F &&f) {
    // Here f receives a const Result, so only its const members can be called. Lambdas that change
    // the Result, through Sort or FilterSolution, need a non-const variant and so reach the other
    // overload.
    return std::visit(std::forward<F>(f), result);
}

// The cast yields a reference to the variant inside the Python object, not a copy. Getters that
// hand out parts of a Result start from the handle, because they need it again as the owner of
// what they return.
ResultVariant &ValueOf(nb::handle self) { return nb::cast<ResultVariant &>(self); }

// The raw result of the last solve: the object a custom client's solve
// returned, the Python object a client's result holds, or a copy of a
// built-in client's record; None when that solve kept none. A result of no
// solve has no last one to show.
nb::object ClientResult(const ResultVariant &result) {
    // The stated return type gives std::visit one type for all alternatives, although the branches
    // below produce different things.
    return Visit(result, [](const auto &r) -> nb::object {
        const auto &entries = r.client_results();
        // This test must precede back(), which is undefined on an empty list. Python sees the
        // exception as RuntimeError.
        if (entries.empty()) throw std::runtime_error("client_result does not exist");
        // An entry can exist and still hold nothing. That gives None, and it has to be settled
        // before any branch below dereferences the entry.
        if (!entries.back()) return nb::none();
        // The branches are chosen at compile time for each kind, so a member such as result or
        // PythonObject() has to exist only in the kinds whose branch uses it.
        if constexpr (std::is_same_v<std::decay_t<decltype(*entries.back())>, libzel::CustomClientResultWrapper>) {
            return entries.back()->result;
        } else if constexpr (requires { entries.back()->PythonObject(); }) {
            // A client result that is a Python object (a D-Wave sample set) is that object.
            return entries.back()->PythonObject();
        } else {
            // With the copy policy the Python object owns its own record, so it stays valid after
            // the Result is gone and the binding needs no keep_alive.
            return nb::cast(*entries.back(), nb::rv_policy::copy);
        }
    });
}

// The per-solve Result of solve k, in the variant's own alternative.
ResultVariant SplitSolve(const ResultVariant &result, std::uint64_t k) {
    // Wrapping in ResultVariant gives every alternative the same return type while the client kind
    // is kept. k counts from zero and is not checked here: NextSolve and JoinSolves stay below
    // SolveCount, and __getitem__ passes its key through FlatPosition.
    return Visit(result, [k](const auto &r) { return ResultVariant(r.SplitSolve(k)); });
}

// --- Texts -------------------------------------------------------------------

constexpr const char *kEntryNames[] = {"solutions",   "filter_solution", "num_solves",     "intermediate",
                                       "embedding",   "client_result",   "total_time",     "execution_time",
                                       "response_time"};

// Values are read through the Python attributes, not from the C++ Result, so the text shows the
// same objects a caller would get. With repr set, each value is written with its repr, otherwise
// with its str; a num_solves of 2 adds the entry "num_solves": 2 either way.
std::string ResultText(nb::handle self, bool repr) {
    std::vector<std::string> entries;
    auto add = [&](const char *name) {
        nb::object value = self.attr(name);
        entries.push_back(repr ? libzel::Format("\"{}\": {:r}", name, nb::handle(value))
                               : libzel::Format("\"{}\": {}", name, nb::handle(value)));
    };
    // The getter of best raises when there are no solutions, so it is read only for a non-empty
    // result. The text of an empty one starts with "solutions".
    if (nb::len(self) != 0) add("best");
    for (const char *name : kEntryNames) add(name);
    std::string joined = fmt::format("{}", fmt::join(entries, ", "));
    // Doubled braces are literal ones in a format string, so the joined text x becomes Result({x})
    // for repr and {x} for str.
    return repr ? libzel::Format("Result({{{}}})", joined) : libzel::Format("{{{}}}", joined);
}

// Implements the _repr_pretty_ protocol of IPython. The entries and their order are those of
// ResultText, but nested values go through the printer so that they can break over lines. A new
// entry has to be added in both places.
void PrettyPrintResult(nb::handle self, nb::handle printer, bool cycle) {
    PrettyPrinter p(printer);
    // cycle is set when the printer meets an object it is already printing. Returning here, before
    // Open, avoids endless recursion and leaves no group to close.
    if (cycle) {
        p.Text("Result(...)");
        return;
    }
    // The object that Open returns must reach Close at the end, so a further early return after
    // this line would also have to close it.
    nb::object group = p.Open("Result({", "})");
    p.BreakableEmpty();
    if (nb::len(self) != 0) {
        p.Text("\"best\": ");
        p.Nested(self.attr("best"));
        p.Comma();
    }
    p.Text("\"solutions\": ");
    p.Nested(self.attr("solutions"));
    p.Comma();
    // Short values are written as one text with their comma and then a Breakable; the nested
    // entries end with Comma instead.
    p.Text(libzel::Format("\"filter_solution\": {},", nb::handle(self.attr("filter_solution"))));
    p.Breakable();
    p.Text(libzel::Format("\"num_solves\": {},", nb::handle(self.attr("num_solves"))));
    p.Breakable();
    p.Text("\"intermediate\": ");
    p.Nested(self.attr("intermediate"));
    p.Comma();
    p.Text("\"embedding\": ");
    nb::object embedding = self.attr("embedding");
    // embedding may be None, which has no _repr_pretty_ and is written as plain text.
    if (nb::hasattr(embedding, "_repr_pretty_")) {
        p.Nested(embedding);
    } else {
        p.Text(libzel::Format("{}", nb::handle(embedding)));
    }
    p.Comma();
    p.Text("\"client_result\": ");
    nb::object client_result = self.attr("client_result");
    // The type of client_result depends on the client, so its abilities are tested in turn: its
    // own pretty printing, then repr, then str.
    if (nb::hasattr(client_result, "_repr_pretty_")) {
        p.Nested(client_result);
    } else if (nb::hasattr(client_result, "__repr__")) {
        p.Text(libzel::Format("{:r}", nb::handle(client_result)));
    } else {
        p.Text(libzel::Format("{}", nb::handle(client_result)));
    }
    p.Comma();
    for (const char *name : {"total_time", "execution_time"}) {
        p.Text(libzel::Format("\"{}\": {:r},", name, nb::handle(self.attr(name))));
        p.Breakable();
    }
    // This entry stays out of the loop because BreakableEmpty, not Breakable, must follow it
    // before the closing bracket.
    p.Text(libzel::Format("\"response_time\": {:r},", nb::handle(self.attr("response_time"))));
    p.BreakableEmpty();
    PrettyPrinter::Close(group);
}

// --- SplitView ---------------------------------------------------------------

// The next solve to yield and the Result split; the Python view keeps that
// Result alive.
struct SplitView {
    // Runs from 0 to SolveCount; being equal to the count means that the view is exhausted. Only
    // NextSolve moves it, while indexing, length and printing ignore it.
    std::uint64_t position;
    // Borrowed from the Python Result that made the view. Solves are split from it on demand, so a
    // view reads the Result as it is at that moment, including changes made after the view was
    // created.
    ResultVariant *result;
};

std::uint64_t SolveCount(const ResultVariant &result) {
    return Visit(result, [](const auto &r) { return r.num_solves(); });
}

// With two solves, the calls find position 0 and 1 and yield those solves; the third finds 2,
// equal to the count, and raises StopIteration, as does each later call while the count stays the
// same. The position moves on before the solve is split, so a split that throws is not tried again
// by the next call.
nb::object NextSolve(nb::handle self) {
    auto &view = nb::cast<SplitView &>(self);
    if (view.position == SolveCount(*view.result)) throw nb::stop_iteration();
    std::uint64_t k = view.position++;
    return nb::cast(SplitSolve(*view.result, k));
}

// Each solve's Result made anew, printed and released.
std::string JoinSolves(const SplitView &view, bool repr) {
    fmt::memory_buffer out;
    std::uint64_t n = SolveCount(*view.result);
    for (std::uint64_t k = 0; k < n; ++k) {
        // The separator goes before every solve but the first. No solves give an empty text, which
        // the callers show as an empty pair of brackets.
        if (k) fmt::format_to(std::back_inserter(out), ", ");
        nb::object solve = nb::cast(SplitSolve(*view.result, k));
        if (repr) {
            fmt::format_to(std::back_inserter(out), "{:r}", nb::handle(solve));
        } else {
            fmt::format_to(std::back_inserter(out), "{}", nb::handle(solve));
        }
    }
    return fmt::to_string(out);
}

void BindSplitView(nb::handle result_class) {
    // The view is container and iterator in one. __iter__ returns a new view at position 0, so
    // nested loops over one view do not disturb each other. Since SplitView holds a bare pointer,
    // keep_alive<0, 1> builds a chain of owners: the iterator keeps the view it came from, and
    // that view keeps the Result.
    nb::class_<SplitView>(result_class, "SplitView",
                          "List-of-list-like view of solutions that splits solutions by independent solves.")
        .def("__iter__", [](const SplitView &v) { return SplitView{0, v.result}; }, nb::keep_alive<0, 1>())
        .def("__next__", &NextSolve, nb::keep_alive<0, 1>(), nb::sig("def __next__(self) -> Result"))
        .def(
            "__getitem__",
            [](const SplitView &v, std::int64_t key) {
                // FlatPosition turns the Python index into a position from the start, or raises
                // IndexError. With 3 solves, key -1 gives 2 and key 3 is out of range.
                return SplitSolve(*v.result, FlatPosition(key, SolveCount(*v.result)));
            },
            nb::arg("key"), nb::keep_alive<0, 1>(), doc(result_docs.getitem))
        .def("__len__", [](const SplitView &v) { return SolveCount(*v.result); })
        .def("__bool__", [](const SplitView &v) { return SolveCount(*v.result) != 0; })
        .def("__repr__",
             [](const SplitView &v) { return libzel::Format("Result.SplitView([{}])", JoinSolves(v, true)); })
        .def("__str__", [](const SplitView &v) { return libzel::Format("[{}]", JoinSolves(v, false)); });
}

// --- Descriptors -------------------------------------------------------------

// Their overloads carry the per-client typing of client_result and
// embedding; they never give a value. The typed overloads come from the kinds
// list: one per kind with a result class of its own, one for the kinds that
// embed, each before the catch-all.
struct ClientResultDescriptor {};
// A type of its own, so that its __get__ overloads stay apart from those for client_result.
struct EmbeddingDescriptor {};

// A typed overload: takes a Result of any kind (the kind is not compared),
// then fails like the catch-all.
template <typename Descriptor>
void BindTypedGet(nb::class_<Descriptor> &cls, const char *signature) {
    // instance does not accept None here, while owner does, so a call with None as the instance
    // falls through to the catch-all. The bare std::exception reaches Python as RuntimeError.
    cls.def(
        "__get__", [](const Descriptor &, ResultVariant, nb::handle) { throw std::exception(); },
        nb::arg("instance"), nb::arg("owner").none(), nb::sig(signature));
}

template <typename Descriptor>
void BindCatchAllGet(nb::class_<Descriptor> &cls) {
    // Both arguments accept any object, None included. nanobind tries overloads in the order they
    // were defined, so this one has to be bound last or it would hide the typed ones.
    cls.def(
        "__get__", [](const Descriptor &, nb::handle, nb::handle) { throw std::exception(); },
        nb::arg("instance").none(), nb::arg("owner").none(),
        nb::sig("def __get__(self, instance: typing.Any, owner: typing.Any) -> None"));
}

// nanobind keeps pointers to signature texts: these live as long as the module.
const char *KeepSignature(std::string text) {
    // Each string sits in its own allocation because the vector moves its elements when it grows.
    // A short text is stored inside the std::string object itself, so moving that object would
    // leave earlier c_str() pointers dangling.
    static std::vector<std::unique_ptr<std::string>> texts;
    return texts.emplace_back(std::make_unique<std::string>(std::move(text)))->c_str();
}

// Walks the kinds at compile time and binds the typed overloads before the catch-all. A kind with
// python name A and result name B gives "def __get__(self, instance: Result[A], owner: typing.Any)
// -> B".
void BindClientResultDescriptor(nb::handle result_class) {
    nb::class_<ClientResultDescriptor> cls(result_class, "_ClientResultDescriptor");
    ClientKinds::ForEach([&]<typename Client>() {
        using Kind = ClientKind<Client>;
        // A kind without a result name has nothing to put after the arrow, so it adds no overload
        // and is covered by the catch-all.
        if constexpr (Kind::result_name != nullptr) {
            BindTypedGet(cls, KeepSignature(libzel::Format(
                                  "def __get__(self, instance: Result[{}], owner: typing.Any) -> {}",
                                  Kind::python_name, Kind::result_name)));
        }
    });
    BindCatchAllGet(cls);
}

// All embedding kinds share one return type, so they are collected into a single overload. Kinds A
// and B give the instance type "Result[A] | Result[B]".
void BindEmbeddingDescriptor(nb::handle result_class) {
    nb::class_<EmbeddingDescriptor> cls(result_class, "_EmbeddingDescriptor");
    std::vector<std::string> embedding_results;
    ClientKinds::ForEach([&]<typename Client>() {
        if constexpr (libzel::EmbedsModel<Client>)
            embedding_results.push_back(libzel::Format("Result[{}]", ClientKind<Client>::python_name));
    });
    // Without any embedding kind the union would be empty and the signature would not be valid
    // Python, so only the catch-all is bound.
    if (!embedding_results.empty()) {
        BindTypedGet(cls, KeepSignature(libzel::Format(
                              "def __get__(self, instance: {}, owner: typing.Any) -> Result.GraphConversion",
                              fmt::join(embedding_results, " | "))));
    }
    BindCatchAllGet(cls);
}

// "def client_result(self) -> A | B | ... | None": each kind's result class
// in kind order, object for a kind without one.
const char *ClientResultSignature() {
    std::vector<std::string> types;
    ClientKinds::ForEach([&]<typename Client>() {
        // The name can be null and must be tested before it reaches the vector, since a
        // std::string cannot be made from a null pointer. A kind named A followed by one without a
        // name gives "A | object | None".
        const char *name = ClientKind<Client>::result_name;
        types.emplace_back(name != nullptr ? name : "object");
    });
    return KeepSignature(libzel::Format("def client_result(self) -> {} | None", fmt::join(types, " | ")));
}

}  // namespace

// Adds the members to a Result class that already exists. Getters that return a part of the Result
// take self as a Python handle, so that the part can be tied to its owner; those that return plain
// numbers or times take the variant directly.
void BindResult(nb::handle result_class) {
    const ResultDocs &d = result_docs;
    BindClientResultDescriptor(result_class);
    BindEmbeddingDescriptor(result_class);

    // borrow wraps the handle without creating a class or checking its type, so the caller must
    // pass the class that was made for ResultVariant.
    auto cls = nb::borrow<nb::class_<ResultVariant>>(result_class);
    cls.def(
           "__iter__",
           [](const ResultVariant &r) { return Visit(r, [](const auto &v) { return IterateList(v.solutions()); }); },
           nb::keep_alive<0, 1>(), nb::sig("def __iter__(self) -> Result.SolutionList.Iterator"))
        .def("__len__",
             [](const ResultVariant &r) { return Visit(r, [](const auto &v) { return v.solutions().size(); }); })
        .def(
            "__getitem__",
            [](nb::handle self, std::int64_t key) {
                return Visit(ValueOf(self), [&](const auto &v) {
                    const auto &solutions = v.solutions();
                    // The key becomes a checked position before the view is read: with 5
                    // solutions, key -2 reads position 3. self goes along as the owner of the
                    // element.
                    return ElementObject(solutions.view()[FlatPosition(key, solutions.size())], self);
                });
            },
            nb::arg("key"), nb::sig("def __getitem__(self, key: int) -> Result.Solution"), doc(d.getitem))
        .def(
            "sort", [](ResultVariant &r) { Visit(r, [](auto &v) { v.Sort(); }); }, doc(d.sort))
        .def_prop_ro(
            "best",
            [](nb::handle self) {
                return Visit(ValueOf(self), [&](auto &v) { return ElementObject(v.Best(), self); });
            },
            nb::sig("def best(self) -> Result.Solution"), doc(d.best))
        .def_prop_ro(
            "solutions",
            [](nb::handle self) {
                return Visit(ValueOf(self), [&](const auto &v) {
                    // The list is not copied: Python gets a reference to the one inside the
                    // Result, and reference_internal keeps self alive as long as that reference
                    // exists. A later sort or filter therefore shows through it.
                    return nb::cast(&v.solutions(), nb::rv_policy::reference_internal, self);
                });
            },
            nb::sig("def solutions(self) -> Result.SolutionList"), doc(d.solutions))
        .def_prop_rw(
            "filter_solution",
            [](const ResultVariant &r) { return Visit(r, [](const auto &v) { return v.solutions().filter(); }); },
            [](ResultVariant &r, bool filter) { Visit(r, [filter](auto &v) { v.FilterSolution(filter); }); },
            doc(d.filter_solution))
        .def_prop_ro(
            "num_solves", [](const ResultVariant &r) { return SolveCount(r); }, doc(d.num_solves))
        .def_prop_ro(
            "split", [](ResultVariant &r) { return SplitView{0, &r}; }, nb::keep_alive<0, 1>(), doc(d.split))
        .def_prop_ro(
            "intermediate",
            [](nb::handle self) {
                return Visit(ValueOf(self), [&](const auto &v) {
                    // Refers to the conversion inside the Result, again with self as the owner.
                    return nb::cast(&v.intermediate(), nb::rv_policy::reference_internal, self);
                });
            },
            nb::sig("def intermediate(self) -> Result.ModelConversion"), doc(d.intermediate))
        .def_prop_ro(
            "embedding",
            [](nb::handle self) {
                return Visit(ValueOf(self), [&](const auto &v) -> nb::object {
                    // A Result without an embedding gives None. The test must come first, because
                    // the next line dereferences the held value to get the address of the
                    // conversion itself.
                    if (!v.embedding()) return nb::none();
                    return nb::cast(&*v.embedding(), nb::rv_policy::reference_internal, self);
                });
            },
            nb::sig("def embedding(self) -> Result.GraphConversion | None"), doc(d.embedding))
        .def_prop_ro("client_result", &ClientResult, nb::sig(ClientResultSignature()),
                     doc(d.client_result))
        .def_prop_ro(
            "total_time",
            [](const ResultVariant &r) {
                return ToTimedelta(Visit(r, [](const auto &v) { return v.timing().total_time; }));
            },
            nb::sig("def total_time(self) -> datetime.timedelta"), doc(d.total_time))
        .def_prop_ro(
            "execution_time",
            [](const ResultVariant &r) {
                // The times of the solves are added first and converted once. ToTimedelta
                // truncates to whole microseconds, so two solves of 0.6 microseconds give 1, where
                // converting each one would give 0.
                return ToTimedelta(
                    Visit(r, [](const auto &v) { return libzel::SumTimes(v.timing().execution_times); }));
            },
            nb::sig("def execution_time(self) -> datetime.timedelta"), doc(d.execution_time))
        .def_prop_ro(
            "response_time",
            [](const ResultVariant &r) {
                return ToTimedelta(
                    Visit(r, [](const auto &v) { return libzel::SumTimes(v.timing().response_times); }));
            },
            nb::sig("def response_time(self) -> datetime.timedelta"), doc(d.response_time))
        .def("__repr__", [](nb::handle self) { return ResultText(self, true); }, nb::sig("def __repr__(self) -> str"))
        .def("__str__", [](nb::handle self) { return ResultText(self, false); }, nb::sig("def __str__(self) -> str"))
        .def("_repr_pretty_", &PrettyPrintResult, nb::sig("def _repr_pretty_(self, arg0: object, arg1: bool, /) -> None"));

    // The split getter needs this class only when it is called, so binding it after the members of
    // Result is early enough.
    BindSplitView(result_class);
}

}  // namespace vantrel::detail
