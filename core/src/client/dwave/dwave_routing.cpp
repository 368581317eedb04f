#include "libzel/client/dwave/dwave_routing.hpp"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "libzel/ascii_case.hpp"

namespace libzel {
namespace detail {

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
    const bool routed = token.size() == kDWaveRouteTokenLength && token.starts_with(kDWaveRouteTokenPrefix);
    if (!routed) return {std::string(token), std::string(url)};
    // Whoever holds the raw token can make the digest: it never leaves in
    // clear, whatever the url. Only D-Wave's own address becomes the proxy.
    return {detail::Sha256Hex(token, digest_key),
            detail::IsDWaveDefaultUrl(url) ? std::string(kDWaveProxyUrl) : std::string(url)};
}

}  // namespace libzel
