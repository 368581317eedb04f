// Where a D-Wave client's connections go. D-Wave's Python packages open them;
// this only picks the token and endpoint they are given.
//
// Invariants:
// 1. A token of the maker's D-Wave route (one that begins with
//    kDWaveRouteTokenPrefix in any letter case, once the blanks a copy may
//    bring around it are taken off) leaves the process only as its digest,
//    whatever the url and whatever its length. The digest is that of the
//    trimmed token with the prefix as the maker writes it.
// 2. With such a token, a url that is D-Wave's default address
//    (detail::IsDWaveDefaultUrl) is replaced by the maker's proxy; any other
//    url is kept as the user set it.
// 3. Every other token goes to the url unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace libzel {

// D-Wave's own solver API, the default url of every D-Wave client.
inline constexpr std::string_view kDWaveDefaultUrl = "https://cloud.dwavesys.com/sapi/";
// The maker's proxy in front of D-Wave's solver API.
inline constexpr std::string_view kDWaveProxyUrl = "https://optimization.brellwin.com/api/dwave/";
inline constexpr std::string_view kDWaveRouteTokenPrefix = "BWDW1_";
// Put before the token when it is digested; the proxy recognises this
// client by it. A setting (`token_digest_key`) whose default is this value.
inline constexpr std::string_view kDWaveTokenDigestKey =
    "ddb203b376ee386cce7f16a3e4f4cf12c12650734ce08d0473b0f355ede5b111";

// The pair handed to D-Wave's packages.
struct DWaveRoute {
    std::string token;
    std::string endpoint;
};

DWaveRoute RouteDWaveEndpoint(std::string_view token, std::string_view url, std::string_view digest_key);

namespace detail {

// `token` without the white space and the invisible marks (zero-width
// spaces and joiners, the byte order mark) around it.
std::string_view TrimTokenBlanks(std::string_view token);

// D-Wave's default address, up to the letter case of scheme and host and a
// final '/'; the path is compared exactly.
bool IsDWaveDefaultUrl(std::string_view url);

// Lowercase hex SHA-256 of `constant` followed by `token`. A failing OpenSSL
// step throws std::runtime_error "openssl ... failed".
std::string Sha256Hex(std::string_view token, std::string_view constant);

// std::invalid_argument "token_digest_key must be 64 lowercase hexadecimal
// digits" for anything else.
void CheckTokenDigestKey(const std::string &value, std::string_view name);

}  // namespace detail
}  // namespace libzel
