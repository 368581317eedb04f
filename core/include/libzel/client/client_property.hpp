// The holder behind each client setting and each field of a client's
// Parameters record.
//
// Invariants:
//   1. A holder never owns its value: the value is a separate field of the
//      owner, and the holder is bound to that owner for life. Holders are
//      neither copied nor moved; an owner's copy and move constructors build
//      fresh holders bound to the new object and then copy the values, so a
//      copy validates into itself, never into its source.
//   2. Exactly one way of writing is in use: a setter (the setting's
//      validator, which checks before it stores) with a null write pointer,
//      or no setter and a write pointer on the value field.
//   3. Reading goes through the getter when one is installed (a computed or
//      cached value), else through the read pointer.
#pragma once

#include <functional>
#include <utility>

namespace libzel {

template <typename T>
class ClientProperty {
  public:
    using Getter = std::function<const T &()>;
    using Setter = std::function<void(T)>;

    // A plain stored setting.
    explicit ClientProperty(T *value) noexcept : read_(value), write_(value) {}
    // A validated setting: `setter` checks a value and stores it.
    ClientProperty(T *value, Setter setter) : read_(value), setter_(std::move(setter)), write_(nullptr) {}
    // A computed setting, with or without a validator.
    ClientProperty(Getter getter, T *value, Setter setter = {})
        : getter_(std::move(getter)), read_(value), setter_(std::move(setter)), write_(setter_ ? nullptr : value) {}

    ClientProperty(const ClientProperty &) = delete;
    ClientProperty &operator=(const ClientProperty &) = delete;

    const T &Get() const { return getter_ ? getter_() : *read_; }

    // The setter receives its own copy; a validator that throws leaves the
    // stored value as it was.
    void Set(const T &value) {
        if (setter_) {
            setter_(T(value));
        } else if (write_ != &value) {
            *write_ = value;
        }
    }

  private:
    // Declared so that destruction drops the setter before the getter.
    Getter getter_;
    const T *read_ = nullptr;
    Setter setter_;
    T *write_ = nullptr;
};

}  // namespace libzel
