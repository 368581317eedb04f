// Client settings as a table. A client keeps its setting values in a plain
// copyable struct; each setting is described once, by a row: the name that
// Python and the printed record use, the member in the values struct, the
// validator and whether the value is a secret. The holders, the Python
// properties (module/src/client/settings_binder.hpp) and the printed record
// are derived from the rows.
//
// Invariants:
// 1. A write runs the row's validator before it stores; a refused value
//    leaves the stored one as it was.
// 2. The rows of SettingsTable<Values>::rows are in printing order.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "libzel/client/client_property.hpp"

namespace libzel {

enum class SettingSecret : std::uint8_t {
    None,
    Whole,        // printed as "***" unless empty
    UrlPassword,  // printed with the password of "user:password@" as "***"
};

template <typename Values, typename T>
struct SettingRow {
    using Owner = Values;
    using Type = T;

    std::string_view name;
    T Values::*member;
    // Throws std::invalid_argument for a refused value; null accepts any.
    void (*check)(const T &value, std::string_view name) = nullptr;
    SettingSecret secret = SettingSecret::None;
    // Runs after a value is stored, for a setting whose value moves another
    // one (a route identifier that picks the default address); null for none.
    void (*after_store)(Values &values) = nullptr;

    const T &Get(const Values &values) const { return values.*member; }
    void Set(Values &values, T value) const {
        if (check) check(value, name);
        values.*member = std::move(value);
        if (after_store) after_store(values);
    }
};

// Specialised per values struct: `static constexpr std::tuple rows{...};`.
template <typename Values>
struct SettingsTable;

// Calls f(row) for every row of Values, in order.
template <typename Values, typename F>
void ForEachSetting(F &&f) {
    std::apply([&](const auto &...row) { (f(row), ...); }, SettingsTable<Values>::rows);
}

// The holder of the setting at `member` of `values`, writing through the
// row's validator.
template <typename Values, typename T>
ClientProperty<T> HoldSetting(Values &values, T Values::*member) {
    const SettingRow<Values, T> *found = nullptr;
    ForEachSetting<Values>([&](const auto &row) {
        if constexpr (std::is_same_v<typename std::decay_t<decltype(row)>::Type, T>) {
            if (row.member == member) found = &row;
        }
    });
    if (found == nullptr) throw std::logic_error("a setting holder without a row in its settings table");
    if (found->check == nullptr && found->after_store == nullptr) return ClientProperty<T>(&(values.*member));
    // The rows live in static storage: the setter keeps a pointer.
    return ClientProperty<T>(&(values.*member), [&values, found](T value) { found->Set(values, std::move(value)); });
}

// The values of a record with setting holders: copies and moves take the
// values only; the owner's holders, built by Hold, stay bound to the owner.
template <typename V>
class SettingsOwner {
  public:
    using Values = V;

    const Values &settings() const noexcept { return values_; }

    // Writes through the row's validator.
    template <typename Row>
    void SetSetting(const Row &row, typename Row::Type value) {
        row.Set(values_, std::move(value));
    }

  protected:
    SettingsOwner() = default;
    SettingsOwner(const SettingsOwner &other) : values_(other.values_) {}
    SettingsOwner(SettingsOwner &&other) noexcept(std::is_nothrow_move_constructible_v<Values>)
        : values_(std::move(other.values_)) {}
    SettingsOwner &operator=(const SettingsOwner &other) {
        values_ = other.values_;
        return *this;
    }

    // `member` may name a member of a base of Values (the shared settings).
    template <typename T, typename Base>
        requires std::is_base_of_v<Base, Values>
    ClientProperty<T> Hold(T Base::*member) {
        return HoldSetting(values_, static_cast<T Values::*>(member));
    }

    Values values_;
};

}  // namespace libzel
