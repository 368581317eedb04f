// vantrel._testing: drives the core's channels, pool and settings from
// pytest. CMake adds the test hooks to the development build only.

#include <nanobind/stl/string.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/vector.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "libzel/process/keyboard_interrupt.hpp"
#include "libzel/process/log.hpp"
#include "libzel/process/settings.hpp"
#include "libzel/process/thread_pool.hpp"
#include "libzel/process/thread_start.hpp"
#include "registration.hpp"
#include "testing_hooks.hpp"

namespace nb = nanobind;

namespace vantrel::testing {
namespace {

// Calls `f` from a noexcept frame whose catch clauses are all typed: an
// unwind that none of them takes ends in std::terminate from this frame.
__attribute__((noinline)) void CallWithTypedCatches(const nb::callable &f) noexcept {
    try {
        f();
    } catch (const nb::python_error &) {
    } catch (const std::exception &) {
    }
}

// A thread of the library's own that calls std::terminate() once told to.
struct FailingThread {
    std::mutex mutex;
    std::condition_variable told;
    bool fail = false;
};
FailingThread &failing_thread = *new FailingThread;  // never destroyed: the exit may still use it

void RegisterTesting(nb::module_ &m) {
    nb::module_ t = m.def_submodule("_testing");
    RegisterDocTesting(t);

    t.def("log", [](int level, std::string message) {
        return libzel::Log(static_cast<libzel::LogLevel>(level), std::move(message));
    });
    // Bytes as the core may hold them: a service's text need not be UTF-8.
    t.def("log_bytes", [](int level, nb::bytes message) {
        return libzel::Log(static_cast<libzel::LogLevel>(level), std::string(message.c_str(), message.size()));
    });
    t.def("warn", [](int category, std::string message) {
        switch (category) {
            case 1: return libzel::WarnDeprecated(std::move(message));
            case 2: libzel::WarnFuture(std::move(message)); return true;
            default: return libzel::Warn(std::move(message));
        }
    });
    t.def("flush", &libzel::FlushPendingOutputs);
    RegisterValuesTesting(t);
    RegisterConversionOptionsTesting(t);
    RegisterResultTesting(t);
    RegisterClientTestingHooks(t);
    RegisterGraphTesting(t);

    // Logs the messages, in order, from one pool worker (a thread without the
    // interpreter lock) and returns what each call of Log returned.
    t.def("log_from_worker", [](int level, std::vector<std::string> messages) {
        std::vector<std::uint8_t> results;
        std::promise<void> done;
        std::vector<libzel::ThreadPool::Task> tasks;
        tasks.emplace_back([&] {
            for (auto &msg : messages) results.push_back(libzel::Log(static_cast<libzel::LogLevel>(level), msg));
            done.set_value();
        });
        libzel::GlobalThreadPool.SubmitTasks(tasks);
        done.get_future().wait();
        return std::vector<bool>(results.begin(), results.end());
    });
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

    // Throws the named standard exception (or the library's interruption)
    // with `text`, to see what Python gets of it.
    t.def("throw_exception", [](const std::string &kind, const std::string &text) {
        if (kind == "bad_alloc") throw std::bad_alloc();
        if (kind == "invalid_argument") throw std::invalid_argument(text);
        if (kind == "out_of_range") throw std::out_of_range(text);
        if (kind == "overflow_error") throw std::overflow_error(text);
        if (kind == "length_error") throw std::length_error(text);
        if (kind == "domain_error") throw std::domain_error(text);
        if (kind == "range_error") throw std::range_error(text);
        if (kind == "underflow_error") throw std::underflow_error(text);
        if (kind == "logic_error") throw std::logic_error(text);
        if (kind == "keyboard_interrupt") throw libzel::KeyboardInterrupt("KeyboardInterrupt");
        throw std::runtime_error(text);
    });

    t.def("start_failing_library_thread", [] {
        libzel::StartThread([] {
            std::unique_lock lock(failing_thread.mutex);
            failing_thread.told.wait(lock, [] { return failing_thread.fail; });
            std::terminate();
        }).detach();
    });
    // Tells that thread to fail, then waits up to 30 s for the process to end.
    t.def("fail_library_thread", [] {
        {
            std::lock_guard lock(failing_thread.mutex);
            failing_thread.fail = true;
        }
        failing_thread.told.notify_all();
        std::this_thread::sleep_for(std::chrono::seconds(30));
    });
    t.def("call_with_typed_catches", [](const nb::callable &f) { CallWithTypedCatches(f); });

    t.def("num_threads", [] { return libzel::NumThreads.load(); });
    t.def("hardware_threads", [] { return libzel::HardwareThreads; });
    t.def("pool_worker_count", [] { return libzel::GlobalThreadPool.worker_count(); });
    t.def("rng_state", [] { return libzel::GlobalRandomEngine.state(); });
    t.def("rng_draw", [] { return libzel::GlobalRandomEngine(); });
    t.def("print_options", [] {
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

// Bound after the settings, like the rest of the module body.
const bool registered = AddRegistration(&RegisterTesting);

}  // namespace
}  // namespace vantrel::testing
