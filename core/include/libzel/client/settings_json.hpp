// The JSON of a settings table: one key per set row, in row order. Unset
// optional values are left out; enumerations give their member names, paths
// their text, durations their count in the row's own unit.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "libzel/client/record_format.hpp"
#include "libzel/client/settings_table.hpp"
#include "libzel/enum_names.hpp"
#include "libzel/json/json_writer.hpp"
#include "libzel/utf8.hpp"

namespace libzel {

// Masked for printed records; plain where the values go to a service.
enum class SecretText : std::uint8_t { Masked, Plain };

namespace detail {

inline void AddSettingJson(json::MutObject object, std::string_view key, const std::string &value,
                           SettingSecret secret) {
    if (secret == SettingSecret::Whole && !value.empty()) {
        object.AddString(key, "***");
    } else if (secret == SettingSecret::UrlPassword) {
        object.AddString(key, mask_proxy_password(value));
    } else {
        object.AddString(key, value);
    }
}
// A path is any bytes: printed, each byte that is not UTF-8 shows as U+FFFD.
inline void AddSettingJson(json::MutObject object, std::string_view key, const std::filesystem::path &value,
                           SettingSecret) {
    object.AddString(key, ReplaceBrokenUtf8(value.string()));
}
inline void AddSettingJson(json::MutObject object, std::string_view key, bool value, SettingSecret) {
    object.AddBool(key, value);
}
inline void AddSettingJson(json::MutObject object, std::string_view key, double value, SettingSecret) {
    object.AddReal(key, value);
}
// Whole seconds print as an integer count.
inline void AddSettingJson(json::MutObject object, std::string_view key, std::chrono::seconds value, SettingSecret) {
    object.AddInt(key, value.count());
}
// Other whole durations print as integers of milliseconds; fractional ones
// as reals in the row's own unit (milliseconds, or seconds for a row of seconds).
template <typename Rep, typename Period>
    requires std::is_integral_v<Rep>
void AddSettingJson(json::MutObject object, std::string_view key, std::chrono::duration<Rep, Period> value,
                    SettingSecret) {
    object.AddInt(key, std::chrono::duration_cast<std::chrono::milliseconds>(value).count());
}
template <typename Rep, typename Period>
    requires std::is_floating_point_v<Rep>
void AddSettingJson(json::MutObject object, std::string_view key, std::chrono::duration<Rep, Period> value,
                    SettingSecret) {
    object.AddReal(key, static_cast<double>(value.count()));
}
// Single precision widens exactly.
template <typename T>
    requires std::is_floating_point_v<T>
void AddSettingJson(json::MutObject object, std::string_view key, T value, SettingSecret) {
    object.AddReal(key, static_cast<double>(value));
}
template <typename T>
    requires std::is_integral_v<T>
void AddSettingJson(json::MutObject object, std::string_view key, T value, SettingSecret) {
    object.AddInt(key, value);
}
template <typename E>
    requires std::is_enum_v<E>
void AddSettingJson(json::MutObject object, std::string_view key, E value, SettingSecret) {
    object.AddString(key, EnumMemberName(value));
}
// Lists of numbers as arrays, pairs as two-element arrays.
inline void AddSettingJson(json::MutObject object, std::string_view key, const std::vector<double> &value,
                           SettingSecret) {
    json::MutArray array = object.AddArray(key);
    for (const double v : value) array.PushReal(v);
}
inline void AddSettingJson(json::MutObject object, std::string_view key,
                           const std::vector<std::pair<double, double>> &value, SettingSecret) {
    json::MutArray array = object.AddArray(key);
    for (const auto &[first, second] : value) array.PushArray().PushReal(first).PushReal(second);
}
// An integer map as an object keyed by the decimal keys, in key order.
template <typename K, typename T>
    requires std::is_integral_v<K> && std::is_integral_v<T>
void AddSettingJson(json::MutObject object, std::string_view key, const std::map<K, T> &value, SettingSecret) {
    json::MutObject members = object.AddObject(key);
    for (const auto &[k, v] : value) members.AddInt(std::to_string(k), v);
}
template <typename T>
void AddSettingJson(json::MutObject object, std::string_view key, const std::optional<T> &value,
                    SettingSecret secret) {
    if (value) AddSettingJson(object, key, *value, secret);
}

}  // namespace detail

template <typename Values>
void SettingsToJson(const Values &values, json::MutObject object, SecretText secrets) {
    ForEachSetting<Values>([&](const auto &row) {
        const SettingSecret secret = secrets == SecretText::Masked ? row.secret : SettingSecret::None;
        detail::AddSettingJson(object, row.name, row.Get(values), secret);
    });
}

// The rows for which `take(row)` holds, in row order: a record that prints
// something of its own between its settings writes them in two runs.
template <typename Values, typename Take>
void SettingsToJson(const Values &values, json::MutObject object, SecretText secrets, Take take) {
    ForEachSetting<Values>([&](const auto &row) {
        if (!take(row)) return;
        const SettingSecret secret = secrets == SecretText::Masked ? row.secret : SettingSecret::None;
        detail::AddSettingJson(object, row.name, row.Get(values), secret);
    });
}

// The one row named `name`, written as SettingsToJson writes it; for wire
// formats whose key order differs from the table's.
template <typename Values>
void SettingToJson(const Values &values, json::MutObject object, std::string_view name, SecretText secrets) {
    SettingsToJson(values, object, secrets, [&](const auto &row) { return row.name == name; });
}

}  // namespace libzel
