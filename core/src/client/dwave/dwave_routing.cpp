#include "libzel/client/dwave/dwave_routing.hpp"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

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

}  // namespace detail

DWaveRoute RouteDWaveEndpoint(std::string_view token, std::string_view url, std::string_view digest_key) {
    const bool routed = token.size() == kDWaveRouteTokenLength && token.starts_with(kDWaveRouteTokenPrefix);
    // The digest is meant for the maker's proxy alone; another url gets the
    // pair as the user set it.
    if (routed && url == kDWaveDefaultUrl)
        return {detail::Sha256Hex(token, digest_key), std::string(kDWaveProxyUrl)};
    return {std::string(token), std::string(url)};
}

}  // namespace libzel
