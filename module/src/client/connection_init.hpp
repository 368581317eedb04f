// The constructors of a web-service client: none, or (token, url, proxy).
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>

#include <optional>
#include <string>
#include <utility>

namespace vantrel::detail {

// An empty url keeps the client's default. The settings are written into a
// local first: a refused token or proxy leaves no half-built object behind.
template <typename Client, typename... Extra>
void BindConnectionInit(nanobind::class_<Client, Extra...> &cls) {
    namespace nb = nanobind;
    cls.def(nb::init<>());
    cls.def(
        "__init__",
        [](Client *self, const std::string &token, const std::string &url, const std::optional<std::string> &proxy) {
            Client client;
            client.token.Set(token);
            if (!url.empty()) client.url.Set(url);
            client.proxy.Set(proxy);
            new (self) Client(std::move(client));
        },
        nb::arg("token") = "", nb::arg("url") = "", nb::arg("proxy").none() = nb::none());
}

}  // namespace vantrel::detail
