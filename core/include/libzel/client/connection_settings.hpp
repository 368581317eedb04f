// What every web-service client shares in its settings: the connection values
// (token, url, proxy and the request and response copies), their validators,
// and the rows that describe them and the other shared settings (compression,
// durations) in a client's settings table.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "libzel/client/settings_table.hpp"

namespace libzel {

using Milliseconds = std::chrono::duration<double, std::milli>;
using OptionalMilliseconds = std::optional<Milliseconds>;
// A duration a service takes in whole milliseconds.
using OptionalWholeMilliseconds = std::optional<std::chrono::milliseconds>;

namespace detail {

// The plain connection values of a client; a client's values struct derives
// from it and sets its own default url.
struct ClientConnectionSettings {
    std::string token;
    std::string url;
    std::optional<std::string> proxy;
    std::optional<std::filesystem::path> write_request_data;
    std::optional<std::filesystem::path> write_response_data;
};

// url, token and proxy go into request lines and headers: no control
// characters. A service URL is never empty either.
void CheckUrl(const std::string &value, std::string_view name);
void CheckToken(const std::string &value, std::string_view name);
void CheckProxy(const std::optional<std::string> &value, std::string_view name);

// A duration setting: unset, or a finite number of milliseconds from 0 up.
void CheckDuration(const OptionalMilliseconds &value, std::string_view name);
void CheckWholeDuration(const OptionalWholeMilliseconds &value, std::string_view name);

// A request or response copy counts as set only when holding a non-empty path.
const std::filesystem::path *DataCopyPath(const std::optional<std::filesystem::path> &path);

// The rows of the shared settings for the values struct `Values` (derived
// from ClientConnectionSettings); a client's table lists those it has.
template <typename Values>
struct ConnectionRows {
    static constexpr SettingRow<Values, std::string> url{"url", &Values::url, &CheckUrl, SettingSecret::UrlPassword};
    static constexpr SettingRow<Values, std::string> token{"token", &Values::token, &CheckToken, SettingSecret::Whole};
    static constexpr SettingRow<Values, std::optional<std::string>> proxy{"proxy", &Values::proxy, &CheckProxy,
                                                                          SettingSecret::UrlPassword};
    static constexpr SettingRow<Values, bool> compression{"compression", &Values::compression};
    static constexpr SettingRow<Values, std::optional<std::filesystem::path>> write_request_data{
        "write_request_data", &Values::write_request_data};
    static constexpr SettingRow<Values, std::optional<std::filesystem::path>> write_response_data{
        "write_response_data", &Values::write_response_data};

    static constexpr SettingRow<Values, OptionalMilliseconds> Duration(std::string_view name,
                                                                       OptionalMilliseconds Values::*member) {
        return {name, member, &CheckDuration};
    }
    static constexpr SettingRow<Values, OptionalWholeMilliseconds> WholeDuration(
        std::string_view name, OptionalWholeMilliseconds Values::*member) {
        return {name, member, &CheckWholeDuration};
    }
};

}  // namespace detail
}  // namespace libzel
