#include "libzel/client/secret_mask.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "libzel/client/http_client.hpp"

namespace libzel {
namespace {

constexpr std::string_view kMask = "***";

// The joined masks of the innermost scope of this thread. The scopes own
// them, shared, so that the worker of an interruptible call may outlive its
// caller's scope. A plain pointer: a thread-local with a destructor would
// register it on first use under the system loader's lock.
thread_local const std::shared_ptr<const SecretMask> *tl_in_force = nullptr;

}  // namespace

namespace detail {

SecretScope::SecretScope(const SecretMask &mask) : outer_(tl_in_force) {
    if (mask.Empty()) {
        if (outer_ != nullptr) masks_ = *outer_;
    } else {
        auto joined = std::make_shared<SecretMask>(mask);
        if (outer_ != nullptr && *outer_) joined->AddAll(**outer_);
        masks_ = std::move(joined);
    }
    tl_in_force = &masks_;
}

SecretScope::SecretScope(std::shared_ptr<const SecretMask> masks) noexcept
    : outer_(tl_in_force), masks_(std::move(masks)) {
    tl_in_force = &masks_;
}

SecretScope::~SecretScope() { tl_in_force = outer_; }

std::shared_ptr<const SecretMask> SecretsInForce() noexcept {
    return tl_in_force != nullptr ? *tl_in_force : nullptr;
}

std::string MaskServiceText(std::string_view text) {
    const SecretMask *masks = tl_in_force != nullptr ? tl_in_force->get() : nullptr;
    return masks != nullptr ? masks->Apply(text) : std::string(text);
}

}  // namespace detail

SecretMask SecretMask::ForClient(std::string_view token, std::string_view url,
                                 const std::optional<std::string> &proxy) {
    SecretMask mask;
    mask.Add(token);
    // A URL the parser refuses is never used, and its error text masks it.
    try {
        const ParsedUrl parsed = ParseUrl(std::string(url));
        mask.AddCredentials(parsed.user, parsed.password);
    } catch (const std::invalid_argument &) {
    }
    if (proxy && !proxy->empty()) {
        try {
            const ParsedUrl parsed = detail::ParseUrl(*proxy, "http");
            mask.AddCredentials(parsed.user, parsed.password);
        } catch (const std::invalid_argument &) {
        }
    }
    return mask;
}

void SecretMask::Add(std::string_view secret) {
    if (secret.empty() || std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end()) return;
    const auto at = std::find_if(secrets_.begin(), secrets_.end(),
                                 [&](const std::string &kept) { return kept.size() < secret.size(); });
    secrets_.emplace(at, secret);
}

void SecretMask::AddAll(const SecretMask &other) {
    for (const std::string &secret : other.secrets_) Add(secret);
}

void SecretMask::AddCredentials(std::string_view user, std::string_view password) {
    if (password.empty()) return;
    Add(password);
    std::string pair(user);
    pair += ':';
    pair += password;
    Add(detail::Base64(pair));
}

std::string SecretMask::Apply(std::string_view text) const { return ApplyToHead(text, std::string::npos, nullptr); }

// One pass over the text: each stretch that overlapping occurrences of
// secrets cover becomes one "***", and what a mask writes is never looked at
// again, so a short secret cannot grow the mask of another.
std::string SecretMask::ApplyToHead(std::string_view text, std::size_t limit, std::size_t *consumed) const {
    std::string out;
    std::size_t at = 0;
    // The next occurrence of each secret from `at` on.
    std::vector<std::size_t> next(secrets_.size());
    for (std::size_t k = 0; k < secrets_.size(); ++k) next[k] = text.find(secrets_[k]);
    while (at < text.size() && out.size() < limit) {
        std::size_t first = std::string_view::npos;
        for (std::size_t position : next) first = std::min(first, position);
        if (first == std::string_view::npos) first = text.size();
        const std::size_t plain = std::min(first - at, limit - out.size());
        out.append(text.substr(at, plain));
        at += plain;
        if (at < first) break;
        if (first == text.size()) break;
        std::size_t end = first;
        for (bool grown = true; grown;) {
            grown = false;
            for (std::size_t k = 0; k < secrets_.size(); ++k) {
                while (next[k] < end || next[k] == first) {
                    if (next[k] + secrets_[k].size() > end) {
                        end = next[k] + secrets_[k].size();
                        grown = true;
                    }
                    next[k] = text.find(secrets_[k], next[k] + 1);
                }
            }
        }
        out += kMask;
        at = end;
    }
    if (consumed != nullptr) *consumed = at;
    return out;
}

}  // namespace libzel
