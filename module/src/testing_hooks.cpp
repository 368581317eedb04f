// vantrel._testing: drives the core's channels, pool and settings from
// pytest. Built only into the development module.
#ifdef VANTREL_TESTING

#include <nanobind/stl/string.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/vector.h>

#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "libzel/process/log.hpp"
#include "libzel/process/settings.hpp"
#include "libzel/process/thread_pool.hpp"
#include "vantrel/docstring.hpp"
#include "vantrel/registration.hpp"

namespace nb = nanobind;

namespace vantrel {

// Declared here by hand, so the signature must match its definition; register_testing calls it to
// add more hooks to the same submodule.
void register_values_testing(nb::module_ &t);

namespace {

// Has one constructor with an argument, one method and one read-only property, so that the help
// text of each kind of member can be looked at.
struct DocProbe {
    int value = 0;
};

// Two texts for a constructor with one named argument: the empty one comes first, ahead of the
// text for value.
const docstring probe_init_doc{.summary = "Make a probe.", .params = {"", "Initial value."}};
const docstring probe_method_doc{.summary = "Scale the value."};
const docstring probe_value_doc{.summary = "The value.", .returns = "the stored value"};
const docstring first_overload_doc{.summary = "First form.", .params = {"A number."}, .returns = "twice x"};
// Wholly empty, and bound between two overloads that do have texts.
const docstring second_overload_doc{};
const docstring third_overload_doc{.summary = "Third form.",
                                   .raises = {{"ValueError", "when s is empty"}, {"", "ignored"}}};
// Line breaks inside a parameter text and the note, and commas inside the quoted default and the
// example, are the places where composing the text by simple splitting would go wrong.
const docstring tricky_doc{.params = {"Items\nover two lines.", "A label."}, .note = "Line one.\nLine two.",
                           .example = ">>> tricky([1], 'a,b')", .closing = "See also the guide."};

}  // namespace

void register_testing(nb::module_ &m) {
    nb::module_ t = m.def_submodule("_testing");

    // Bound with help-text records, to check the composed __doc__ end to end.
    nb::class_<DocProbe>(t, "DocProbe")
        .def(nb::init<>())
        .def(nb::init<int>(), nb::arg("value"), doc(probe_init_doc))
        .def("scale", [](DocProbe &p, int factor, bool twice) { p.value *= twice ? factor * factor : factor; },
             nb::arg("factor"), nb::arg("twice") = false, doc(probe_method_doc))
        .def_prop_ro("value", [](const DocProbe &p) { return p.value; }, doc(probe_value_doc));
    // nanobind tries these in the order of binding: overloaded(3) converts to double and gives
    // 6.0, overloaded() takes the second form, and a str fails as a number and reaches the third.
    t.def("overloaded", [](double x) { return 2 * x; }, nb::arg("x"), doc(first_overload_doc));
    t.def("overloaded", [] {}, doc(second_overload_doc));
    t.def("overloaded", [](const std::string &s) { return s; }, nb::arg("s"), doc(third_overload_doc));
    t.def("tricky", [](std::vector<std::optional<int>>, std::string) {}, nb::arg("items"),
          nb::arg("label") = "a,b", doc(tricky_doc));

    t.def("log", [](int level, std::string message) {
        return libzel::Log(static_cast<libzel::LogLevel>(level), std::move(message));
    });
    // The lambda's branches must agree on one return type, so category 2 returns true after its
    // warning. Categories other than 1 and 2 give an ordinary warning.
    t.def("warn", [](int category, std::string message) {
        switch (category) {
            case 1: return libzel::WarnDeprecated(std::move(message));
            case 2: libzel::WarnFuture(std::move(message)); return true;
            default: return libzel::Warn(std::move(message));
        }
    });
    t.def("flush", &libzel::FlushPendingOutputs);
    register_values_testing(t);

    // Logs the messages, in order, from one pool worker (a thread without the
    // interpreter lock) and returns what each call of Log returned.
    t.def("log_from_worker", [](int level, std::vector<std::string> messages) {
        // Collected as bytes and converted at the end, so that Python receives a list of bools
        // instead of integers.
        std::vector<std::uint8_t> results;
        std::promise<void> done;
        std::vector<libzel::ThreadPool::Task> tasks;
        tasks.emplace_back([&] {
            for (auto &msg : messages) results.push_back(libzel::Log(static_cast<libzel::LogLevel>(level), msg));
            done.set_value();
        });
        // The task refers to this function's locals, so the function may not return before the
        // task is done; set_value comes last in the task for that reason, and the wait also makes
        // the worker's results visible here. The interpreter lock stays held during the wait, so a
        // task that needed it would never finish.
        libzel::GlobalThreadPool.SubmitTasks(tasks);
        done.get_future().wait();
        return std::vector<bool>(results.begin(), results.end());
    });
    // The same hand-over for a single warning: result is written before set_value and read only
    // after the wait.
    t.def("warn_from_worker", [](std::string message) {
        bool result = true;
        std::promise<void> done;
        std::vector<libzel::ThreadPool::Task> tasks;
        tasks.emplace_back([&] {
            result = libzel::Warn(message);
            done.set_value();
        });
        libzel::GlobalThreadPool.SubmitTasks(tasks);
        done.get_future().wait();
        return result;
    });

    t.def("num_threads", [] { return libzel::NumThreads; });
    t.def("hardware_threads", [] { return libzel::HardwareThreads; });
    t.def("pool_worker_count", [] { return libzel::GlobalThreadPool.worker_count(); });
    t.def("rng_state", [] { return libzel::GlobalRandomEngine.state(); });
    // Calls the process-wide engine itself, so a test that draws also moves the sequence on for
    // whatever uses the engine next.
    t.def("rng_draw", [] { return libzel::GlobalRandomEngine(); });
    t.def("print_options", [] {
        // The values are copied into the dict, so changing it in Python leaves the global options
        // as they were. A new option has to be added to this list by hand.
        const auto &o = libzel::GlobalPrintOptions;
        nb::dict d;
        d["full_print"] = o.full_print;
        d["precision"] = o.precision;
        d["poly_threshold"] = o.poly_threshold;
        d["poly_latex_threshold"] = o.poly_latex_threshold;
        d["array_threshold"] = o.array_threshold;
        d["array_latex_threshold"] = o.array_latex_threshold;
        d["constraintlist_threshold"] = o.constraintlist_threshold;
        d["constraintlist_latex_threshold"] = o.constraintlist_latex_threshold;
        return d;
    });
}

}  // namespace vantrel

#endif
