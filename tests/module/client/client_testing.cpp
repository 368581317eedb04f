// Test hooks of the web-service layer: requests through HttpClient inside an
// interruptible call, the URL parser, the error texts, and a small client
// record whose settings and printing follow what every client does.

#include <nanobind/stl/filesystem.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/tuple.h>

#include <yyjson.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

#include "client/client_docs.hpp"
#include "client/client_settings.hpp"
#include "client/dwave/dwave_sampler_client.hpp"
#include "client/record_printing.hpp"
#include "libzel/client/client_base.hpp"
#include "libzel/client/client_property.hpp"
#include "libzel/client/http_client.hpp"
#include "libzel/client/interruptible.hpp"
#include "libzel/client/objective_format.hpp"
#include "libzel/client/record_format.hpp"
#include "libzel/format.hpp"
#include "libzel/process/log.hpp"
#include "libzel/process/uncancellable_wait.hpp"
#include "testing_hooks.hpp"

namespace nb = nanobind;

namespace libzel::detail::h5 {
// The lock of every HDF5 call of the core (its header includes HDF5's).
std::mutex &HdfMutex();
}  // namespace libzel::detail::h5

namespace vantrel::testing {

// A client record in the shape of every web-service client: validated url,
// token, optional proxy and request copy path, objective format.
struct SettingsRecord : libzel::VantrelClientBase {
    SettingsRecord() = default;
    // The member initialisers run before this body, so the holders already point at this object's
    // own fields when the assignment copies the values. Declaring the copy operations also
    // suppresses the implicit moves, so moving a record copies it.
    SettingsRecord(const SettingsRecord &other) { *this = other; }
    // Copies the values only: the holders stay bound to this object.
    SettingsRecord &operator=(const SettingsRecord &other) {
        // Works on the fields directly, so the empty check in the url holder is not run again. A
        // new setting has to be added to this list by hand, or copies will silently keep its
        // default.
        url_ = other.url_;
        token_ = other.token_;
        proxy_ = other.proxy_;
        write_request_data_ = other.write_request_data_;
        objective_format_ = other.objective_format_;
        return *this;
    }

    // The holders are declared before the fields they point to and so are constructed first.
    // Taking a field's address that early is allowed, but reading through it is not until the
    // fields exist. The setter captures `this`, which ties the holder to one record.
    libzel::ClientProperty<std::string> url{&url_, [this](std::string value) {
                                                // Throws before the assignment, so a rejected empty
                                                // value leaves the former url in place.
                                                if (value.empty()) throw std::invalid_argument("url is empty");
                                                url_ = std::move(value);
                                            }};
    libzel::ClientProperty<std::string> token{&token_};
    libzel::ClientProperty<std::optional<std::string>> proxy{&proxy_};
    libzel::ClientProperty<std::optional<std::filesystem::path>> write_request_data{&write_request_data_};
    libzel::ClientProperty<libzel::ObjectiveFormat> objective_format{&objective_format_};

  private:
    // Starting values do not pass through the setter, so this one has to be non-empty by itself.
    std::string url_ = "https://engine.invalid";
    std::string token_;
    std::optional<std::string> proxy_;
    std::optional<std::filesystem::path> write_request_data_;
    libzel::ObjectiveFormat objective_format_ = libzel::ObjectiveFormat::Auto;
};

}  // namespace vantrel::testing

// Only `format` is defined here; the `parse` that fmt requires and the `pretty` flag come from
// RecordFormatSpec.
template <>
struct fmt::formatter<vantrel::testing::SettingsRecord> : libzel::detail::RecordFormatSpec {
    auto format(const vantrel::testing::SettingsRecord &record, fmt::format_context &ctx) const
        -> fmt::format_context::iterator {
        // The document owns every value created in it, so `root` and its members are released
        // together by this one free call, also when something below throws.
        std::unique_ptr<yyjson_mut_doc, decltype(&yyjson_mut_doc_free)> doc(yyjson_mut_doc_new(nullptr),
                                                                            &yyjson_mut_doc_free);
        yyjson_mut_val *root = yyjson_mut_obj(doc.get());
        yyjson_mut_doc_set_root(doc.get(), root);
        // The strncpy form copies the value's bytes into the document and takes an explicit
        // length. The key is not copied, which is fine for a string literal.
        yyjson_mut_obj_add_strncpy(doc.get(), root, "url", record.url.Get().data(), record.url.Get().size());
        // Token and proxy enter the document in plain form; masking them is left to
        // WriteRecordJson, so the document must not be written out by another route. An empty
        // token is still added, while an unset proxy or path leaves its key out.
        yyjson_mut_obj_add_strncpy(doc.get(), root, "token", record.token.Get().data(), record.token.Get().size());
        if (const auto &proxy = record.proxy.Get())
            yyjson_mut_obj_add_strncpy(doc.get(), root, "proxy", proxy->data(), proxy->size());
        if (const auto &path = record.write_request_data.Get()) {
            // `text` dies at the end of this block, before the document is written, so the copying
            // form is required here.
            std::string text = path->string();
            yyjson_mut_obj_add_strncpy(doc.get(), root, "write_request_data", text.data(), text.size());
        }
        std::string_view format = libzel::EnumMemberName(record.objective_format.Get());
        // Unlike the calls above, strn stores only the pointer. The characters behind the enum
        // name must stay valid until WriteRecordJson has returned.
        yyjson_mut_obj_add_strn(doc.get(), root, "objective_format", format.data(), format.size());
        return fmt::format_to(ctx.out(), "{}", libzel::detail::WriteRecordJson(doc.get(), pretty));
    }
};

namespace vantrel::testing {
namespace {

// Maps a test's handler name to a callback that can return a text, return nullopt or throw. The
// lambdas capture nothing, so the result does not depend on the lifetime of `name`. Any name not
// listed, including "default" and a misspelt one, gets HandleStatusError.
libzel::HttpClient::StatusHandler PickHandler(const std::string &name) {
    if (name == "service") {
        return [](int status, const std::string &reason, const std::string &body) -> std::optional<std::string> {
            // Status 429 gives nullopt, whereas 500, for example, throws with a message built from
            // status, reason and body.
            if (status == 429) return std::nullopt;
            throw std::runtime_error(libzel::detail::FormatServiceErrorMessage(status, reason, body));
        };
    }
    if (name == "value")
        return [](int status, const std::string &, const std::string &) -> std::optional<std::string> {
            // Ignores reason and body: status 404 gives the text "handled 404".
            return libzel::Format("handled {}", status);
        };
    if (name == "retry")
        return [](int, const std::string &, const std::string &) -> std::optional<std::string> {
            return std::nullopt;
        };
    return &libzel::HttpClient::HandleStatusError;
}

// One request, made the way the clients make theirs: a fresh HttpClient,
// the exchange on the worker of an interruptible call, Stop as its cancel hook.
nb::bytes Request(const std::string &method, const std::string &url, const std::string &path,
                  const std::optional<std::string> &proxy, const std::string &token, const nb::bytes &body,
                  const std::string &content_type, bool compress, bool decompress, const std::string &handler,
                  int repeat) {
    libzel::HttpClient http(url, proxy);
    // Copied out of the Python object here, so that the worker reads plain C++ memory. The
    // explicit size keeps zero bytes inside the body.
    std::string payload(body.c_str(), body.size());
    libzel::HttpClient::StatusHandler on_error = PickHandler(handler);
    // Both lambdas capture this frame by reference, so the worker must be done with `http`,
    // `payload` and the rest before the call returns or throws.
    std::string answer = libzel::RunInterruptible(
        [&] {
            std::string result;
            // All rounds share one HttpClient and only the last answer is kept: with `repeat` 3,
            // three requests go out and the third answer is returned. An exception ends the loop
            // early. With 0 or less nothing is sent, `method` is not checked and the result is
            // empty.
            for (int k = 0; k < repeat; ++k) {
                if (method == "GET") {
                    result = http.GetRequest(path, on_error, {}, token, decompress);
                } else if (method == "POST") {
                    result = http.PostRequest(path, payload, content_type, on_error, {}, token, compress, decompress);
                } else if (method == "DELETE") {
                    // GET and POST take the token as an argument; here it is passed as an explicit
                    // header. `compress` and the body play no part outside POST.
                    result = http.DeleteRequest(path, {{"X-Api-Key", token}}, on_error, {}, decompress);
                } else {
                    throw std::invalid_argument("unknown method " + method);
                }
            }
            return result;
        },
        [&] { http.Stop(); });
    // The Python object is built only here, back on the calling thread, not on the worker.
    return nb::bytes(answer.data(), answer.size());
}

void RegisterClientTesting(nb::module_ &t) {
    t.def("http_request", &Request, nb::arg("method"), nb::arg("url"), nb::arg("path"), nb::arg("proxy") = nb::none(),
          nb::arg("token") = "", nb::arg("body") = nb::bytes("", 0), nb::arg("content_type") = "application/json",
          nb::arg("compress") = false, nb::arg("decompress") = false, nb::arg("handler") = "default",
          nb::arg("repeat") = 1);
    // This and the two limit setters below take no client, so a change is not confined to one
    // request. The limits have getters with which a test can save and restore them; the wait unit
    // has none here.
    t.def("set_retry_wait_unit_ms", [](int ms) { libzel::detail::SetRetryWaitUnit(std::chrono::milliseconds(ms)); });
    t.def("max_decompressed_bytes", &libzel::detail::MaxDecompressedBytes);
    t.def("set_max_decompressed_bytes", &libzel::detail::SetMaxDecompressedBytes);
    t.def("max_answer_bytes", &libzel::detail::MaxAnswerBytes);
    t.def("set_max_answer_bytes", &libzel::detail::SetMaxAnswerBytes);
    t.def("parse_url", [](const std::string &text) {
        libzel::ParsedUrl u = libzel::ParseUrl(text);
        // Python receives a plain tuple, so the order of these six fields is part of the hook's
        // interface.
        return std::make_tuple(u.scheme, u.host, u.port, u.path, u.user, u.password);
    });
    t.def("http_client", [](const std::string &url, const std::optional<std::string> &proxy) {
        libzel::HttpClient http(url, proxy);
        return std::make_tuple(http.origin(), http.base_path());
    });
    t.def("status_reason", [](int status) { return std::string(libzel::detail::StatusReason(status)); });
    t.def("format_service_error", &libzel::detail::FormatServiceErrorMessage);
    t.def("mask_proxy_password", [](const std::string &url) { return libzel::detail::mask_proxy_password(url); });
    // The JSON text with its secrets masked, as a record prints it.
    t.def("redact_json", [](const std::string &text, bool pretty) {
        // Flag 0 selects strict JSON, so comments and trailing commas are refused. A failed parse
        // yields null, which is checked before the copy below.
        std::unique_ptr<yyjson_doc, decltype(&yyjson_doc_free)> read(yyjson_read(text.data(), text.size(), 0),
                                                                     &yyjson_doc_free);
        if (!read) throw std::invalid_argument("not JSON");
        // WriteRecordJson takes a mutable document, as the record formatter builds, so the parsed
        // read-only one is copied first. Each has its own owner and free function.
        std::unique_ptr<yyjson_mut_doc, decltype(&yyjson_mut_doc_free)> doc(yyjson_doc_mut_copy(read.get(), nullptr),
                                                                            &yyjson_mut_doc_free);
        return libzel::detail::WriteRecordJson(doc.get(), pretty);
    });
    t.def("write_data_file", [](const std::filesystem::path &path, const std::string &text, const std::string &what) {
        return libzel::detail::WriteDataFile(path, text, what);
    });

    // Interruptible work without the network: a sleep that logs a line every
    // `log_every_ms`, and work that fails with a given text.
    t.def("run_interruptible_sleep", [](int ms, int log_every_ms) {
        libzel::RunInterruptible([ms, log_every_ms] {
            auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
            int count = 0;
            // The clock is checked only between sleeps, so the last sleep may overrun. With `ms`
            // 100 and `log_every_ms` 30 the sleeps end near 30, 60, 90 and 120, giving four ticks.
            // With `log_every_ms` 0 there is one sleep of `ms` and no log line.
            while (std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(log_every_ms > 0 ? log_every_ms : ms));
                if (log_every_ms > 0) libzel::Log(libzel::LogLevel::warning, libzel::Format("tick {}", ++count));
            }
        });
    });
    t.def("run_interruptible_fail", [](const std::string &message) {
        // The return type is spelled out because a body that only throws would be deduced as void;
        // this way the value-returning form is exercised.
        return libzel::RunInterruptible([message]() -> int { throw std::runtime_error(message); });
    });

    // The HDF5 lock held for `ms` as a long build holds it while it
    // compresses, and whether it is free now.
    t.def("hold_hdf5_lock", [](int ms) {
        // Declared before the lock and so destroyed after it: it covers waiting for the mutex,
        // holding it and releasing it.
        const libzel::UncancellableWait wait;
        std::lock_guard lock(libzel::detail::h5::HdfMutex());
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    });
    t.def("hdf5_lock_free", [] {
        // Does not block. A lock gained here is released on return, so the answer only describes
        // the moment of the call.
        std::unique_lock lock(libzel::detail::h5::HdfMutex(), std::try_to_lock);
        return lock.owns_lock();
    });

    // nanobind needs the base class to be bound already when this line runs.
    nb::class_<SettingsRecord, libzel::VantrelClientBase> record(t, "SettingsRecord");
    // Goes through the copy constructor, so changing the copy's settings leaves the original
    // alone.
    record.def(nb::init<>()).def("__copy__", [](const SettingsRecord &r) { return SettingsRecord(r); });
    const auto &d = detail::client_docs;
    detail::DefSetting(record, "url", &SettingsRecord::url, d.url);
    detail::DefSetting(record, "token", &SettingsRecord::token, d.token);
    detail::DefSetting(record, "proxy", &SettingsRecord::proxy, d.proxy);
    detail::DefSetting(record, "write_request_data", &SettingsRecord::write_request_data, d.write_request_data);
    detail::DefObjectiveFormatSetting(record, "objective_format", &SettingsRecord::objective_format,
                                      d.objective_format);
    detail::BindRecordPrinting(record, "SettingsRecord");
    // Methods that only carry the shared solve help texts.
    auto no_solve = [](SettingsRecord &, nb::handle, bool) {};
    // The stub accepts any object, ignores the flag and returns None.
    record.def("solve", no_solve, nb::arg("objective"), nb::arg("dry_run") = false, doc(d.solve_objective));
    record.def("solve_constraint", no_solve, nb::arg("constraint"), nb::arg("dry_run") = false,
               doc(d.solve_constraint));
    record.def(
        "fujitsu_solve", [](SettingsRecord &, nb::handle, bool, bool, bool) {}, nb::arg("objective"),
        nb::arg("dry_run") = false, nb::arg("retry_after_delete") = true, nb::arg("delete_after_solve") = true,
        doc(d.fujitsu_solve_objective));
}

}  // namespace

// RegisterClientTesting has internal linkage, so other sources reach these hooks through this
// function.
void RegisterClientTestingHooks(nb::module_ &t) {
    RegisterClientTesting(t);
    // The address that a job waiting for another job's sampler build sleeps on.
    t.def("sampler_building_lock", [](const libzel::DWaveSamplerClient &client) {
        // Returned as a bare integer for comparison; it does not keep the client alive.
        return reinterpret_cast<std::uintptr_t>(client.SamplerBuildingLock());
    });
}

}  // namespace vantrel::testing
