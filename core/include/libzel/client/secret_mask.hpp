// The secrets of a client's settings, kept out of every text that comes
// from outside: a service or a proxy may echo a token or a password in an
// error body, a warning or a version string, and that text would otherwise
// reach an exception, a log line or a printed record. Only those pieces are
// masked, where they enter a message (detail::MaskServiceText and the
// quoting of service_text.hpp): the message's own words, paths and numbers
// stay whole, whatever the length of a secret.
//
// Invariants:
//   1. Apply replaces every occurrence of every secret by "***", the
//      stretch of overlapping occurrences by one "***", so a secret that
//      holds or overlaps another is hidden whole.
//   2. Empty secrets are never kept.
//   3. The masks in force on a thread (Guard) are also in force on the
//      worker of every interruptible call made there.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace libzel {

class SecretMask;

namespace detail {

// Puts a mask in force on this thread for the scope's lifetime.
class SecretScope {
  public:
    // `mask` joined with the masks already in force.
    explicit SecretScope(const SecretMask &mask);
    // Exactly `masks` (the worker of a call takes its caller's); null for none.
    explicit SecretScope(std::shared_ptr<const SecretMask> masks) noexcept;
    ~SecretScope();
    SecretScope(const SecretScope &) = delete;
    SecretScope &operator=(const SecretScope &) = delete;

  private:
    const std::shared_ptr<const SecretMask> *outer_;
    std::shared_ptr<const SecretMask> masks_;
};

// The masks in force on this thread, joined; null when there are none.
std::shared_ptr<const SecretMask> SecretsInForce() noexcept;

// `text`, a piece from outside (a service's answer or a value it echoes),
// with the secrets in force on this thread hidden.
std::string MaskServiceText(std::string_view text);

}  // namespace detail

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
    // Apply to the start of `text`, up to where the result first holds at
    // least `limit` bytes; `consumed` receives how much of `text` that took.
    // A secret that starts within it is hidden whole.
    std::string ApplyToHead(std::string_view text, std::size_t limit, std::size_t *consumed) const;
    bool Empty() const noexcept { return secrets_.empty(); }
    // Adds every secret of `other`.
    void AddAll(const SecretMask &other);

    // Runs `work` with this mask in force, joined with those already in
    // force: the pieces from outside that the work quotes on this thread, or
    // in the interruptible calls it makes, are masked. Nothing else changes.
    template <typename Work>
    auto Guard(Work &&work) const -> std::invoke_result_t<Work &> {
        const detail::SecretScope scope(*this);
        return work();
    }

  private:
    std::vector<std::string> secrets_;
};

}  // namespace libzel
