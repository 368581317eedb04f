// The secrets of a client's settings, kept out of every text that comes
// from outside: a service or a proxy may echo a token or a password in an
// error body, a warning or a version string, and that text would otherwise
// reach an exception, a log line or a printed record.
//
// Invariants:
//   1. Apply replaces every occurrence of every secret by "***"; longer
//      secrets go first, so a secret that holds another is hidden whole.
//   2. Empty secrets are never kept.
#pragma once

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "libzel/process/keyboard_interrupt.hpp"

namespace libzel {

class SecretMask {
  public:
    // A client's secrets: its token, the passwords of its url and proxy, and
    // the Basic credentials that carry them.
    static SecretMask ForClient(std::string_view token, std::string_view url,
                                const std::optional<std::string> &proxy);

    void Add(std::string_view secret);
    // The user and password of a URL, as a password and as Basic credentials.
    void AddCredentials(std::string_view user, std::string_view password);

    std::string Apply(std::string_view text) const;
    bool Empty() const noexcept { return secrets_.empty(); }

    // Runs `work`. An exception whose text holds a secret leaves with the
    // text masked: std::invalid_argument as one, any other std::exception as
    // std::runtime_error. Exceptions without a secret leave unchanged.
    template <typename Work>
    auto Guard(Work &&work) const -> std::invoke_result_t<Work &> {
        try {
            return work();
        } catch (const KeyboardInterrupt &) {
            throw;
        } catch (const std::invalid_argument &error) {
            std::string text = Apply(error.what());
            if (text == error.what()) throw;
            throw std::invalid_argument(text);
        } catch (const std::exception &error) {
            std::string text = Apply(error.what());
            if (text == error.what()) throw;
            throw std::runtime_error(text);
        }
    }

  private:
    std::vector<std::string> secrets_;
};

}  // namespace libzel
