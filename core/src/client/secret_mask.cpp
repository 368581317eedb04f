#include "libzel/client/secret_mask.hpp"

#include <algorithm>

#include "libzel/client/http_client.hpp"

namespace libzel {
namespace {

constexpr std::string_view kMask = "***";

}  // namespace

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

void SecretMask::AddCredentials(std::string_view user, std::string_view password) {
    if (password.empty()) return;
    Add(password);
    std::string pair(user);
    pair += ':';
    pair += password;
    Add(detail::Base64(pair));
}

std::string SecretMask::Apply(std::string_view text) const {
    std::string out(text);
    for (const std::string &secret : secrets_) {
        std::size_t at = out.find(secret);
        while (at != std::string::npos) {
            out.replace(at, secret.size(), kMask);
            at = out.find(secret, at + kMask.size());
        }
    }
    return out;
}

}  // namespace libzel
