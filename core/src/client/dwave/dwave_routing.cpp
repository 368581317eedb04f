#include "libzel/client/dwave/dwave_routing.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <utility>

#include "libzel/ascii_case.hpp"
#include "libzel/format.hpp"

namespace libzel {
namespace {

// What a copy and paste may bring around a token: ASCII and Unicode white
// space, the invisible marks (zero-width spaces and joiners, the byte order
// mark), and quotes (" ' and the typographic double and single ones), in
// UTF-8.
constexpr std::array<std::string_view, 41> kTokenBlanks{
    " ",            "\t",           "\n",           "\v",           "\f",           "\r",           "\x1c",
    "\x1d",         "\x1e",         "\x1f",         "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe1\xa0\x8e",
    "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
    "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\x8b", "\xe2\x80\x8c", "\xe2\x80\x8d",
    "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe2\x81\xa0", "\xe3\x80\x80", "\xef\xbb\xbf",
    "\"",           "'",            "\xe2\x80\x9c", "\xe2\x80\x9d", "\xe2\x80\x98", "\xe2\x80\x99"};

// The scheme word of an authorisation header, before a token pasted with it.
constexpr std::string_view kBearer = "bearer";

// Takes one blank off the front (or the back) of `token`; false when it has none there.
bool StripBlank(std::string_view &token, bool front) {
    for (const std::string_view blank : kTokenBlanks) {
        if (front && token.starts_with(blank)) {
            token.remove_prefix(blank.size());
            return true;
        }
        if (!front && token.ends_with(blank)) {
            token.remove_suffix(blank.size());
            return true;
        }
    }
    return false;
}

std::string_view TrimBlanks(std::string_view token) {
    while (StripBlank(token, true)) {
    }
    while (StripBlank(token, false)) {
    }
    return token;
}

// Refuses a token whose trimmed form holds the maker's prefix, in any letter
// case, past its first character.
void RefuseInnerPrefix(std::string_view token, std::string_view name) {
    const std::string_view trimmed = detail::TrimPastedToken(token);
    const std::size_t size = kDWaveRouteTokenPrefix.size();
    for (std::size_t k = 1; k + size <= trimmed.size(); ++k) {
        if (detail::EqualIgnoringAsciiCase(trimmed.substr(k, size), kDWaveRouteTokenPrefix))
            throw std::invalid_argument(Format("{} must hold {} only at its start", name, kDWaveRouteTokenPrefix));
    }
}

}  // namespace

namespace detail {

std::string_view TrimPastedToken(std::string_view token) {
    token = TrimBlanks(token);
    if (token.size() > kBearer.size() && EqualIgnoringAsciiCase(token.substr(0, kBearer.size()), kBearer)) {
        std::string_view rest = token.substr(kBearer.size());
        // "Bearer" only as a word of its own: a blank follows it.
        if (StripBlank(rest, true)) return TrimBlanks(rest);
    }
    return token;
}

void CheckDWaveToken(const std::string &value, std::string_view name) { RefuseInnerPrefix(value, name); }

std::string Sha256Hex(std::string_view token, std::string_view constant) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context) throw std::runtime_error("openssl context create failed");
    if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("openssl digest init failed");
    std::string input;
    input.reserve(constant.size() + token.size());
    input.append(constant).append(token);
    if (EVP_DigestUpdate(context.get(), input.data(), input.size()) != 1)
        throw std::runtime_error("openssl digest update failed");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        throw std::runtime_error("openssl digest final failed");
    // The input held the token: wipe it before the memory is reused.
    OPENSSL_cleanse(input.data(), input.size());
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * length);
    for (unsigned int k = 0; k < length; ++k) {
        hex.push_back(kHex[digest[k] >> 4]);
        hex.push_back(kHex[digest[k] & 0x0f]);
    }
    return hex;
}

void CheckTokenDigestKey(const std::string &value, std::string_view) {
    bool valid = value.size() == 64;
    for (const char c : value) valid = valid && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!valid) throw std::invalid_argument("token_digest_key must be 64 lowercase hexadecimal digits");
}

bool IsDWaveDefaultUrl(std::string_view url) {
    std::string_view expected = kDWaveDefaultUrl;
    expected.remove_suffix(1);  // the default ends with '/'
    if (url.ends_with('/')) url.remove_suffix(1);
    if (url.size() != expected.size()) return false;
    // Scheme and host ignore letter case (RFC 3986); the path keeps it.
    const std::size_t path = expected.find('/', expected.find("://") + 3);
    return EqualIgnoringAsciiCase(url.substr(0, path), expected.substr(0, path)) &&
           url.substr(path) == expected.substr(path);
}

}  // namespace detail

DWaveRoute RouteDWaveEndpoint(std::string_view token, std::string_view url, std::string_view digest_key) {
    // A token that could not be set is not sent either.
    RefuseInnerPrefix(token, "token");
    const std::string_view trimmed = detail::TrimPastedToken(token);
    const std::string_view prefix = trimmed.substr(0, kDWaveRouteTokenPrefix.size());
    if (!detail::EqualIgnoringAsciiCase(prefix, kDWaveRouteTokenPrefix)) return {std::string(token), std::string(url)};
    // Whoever holds the raw token can make the digest: it never leaves in
    // clear, whatever the url and even when it is not of the maker's form.
    // Only D-Wave's own address becomes the proxy.
    std::string canonical(kDWaveRouteTokenPrefix);
    canonical.append(trimmed.substr(prefix.size()));
    std::string digest = detail::Sha256Hex(canonical, digest_key);
    OPENSSL_cleanse(canonical.data(), canonical.size());
    return {std::move(digest), detail::IsDWaveDefaultUrl(url) ? std::string(kDWaveProxyUrl) : std::string(url)};
}

}  // namespace libzel
