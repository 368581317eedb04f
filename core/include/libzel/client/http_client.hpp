// The request layer of the web-service clients.
//
// An HttpClient is made for one operation of a client (a solve, a health
// check) from the client's url and proxy, used for its one or two requests
// and dropped. Invariants:
//   1. The service URL and the proxy were parsed by ParseUrl and their ports
//      lie in 1..65535. A proxy is an http:// one: the library would speak
//      plain HTTP to an https:// proxy and hand it the credentials in clear.
//      Proxy credentials go to the proxy alone: in the CONNECT of a tunnel,
//      or on plain-http requests that the proxy forwards, never inside a
//      tunnel to the service.
//   2. TLS verifies the server's certificate against the system CA store
//      (SSL_CERT_FILE and SSL_CERT_DIR are honoured) and its host name with
//      OpenSSL's own checks: subject-alternative names before the CN, and no
//      wildcard ever matches an IP address. A refused certificate is not
//      tried again: it ends the request at once as "maximum retries
//      exceeded: {failure}", without retry waits or warnings.
//   3. Redirects are followed only within the service's origin, so the
//      bearer token and URL credentials go to that origin alone; they travel
//      as a header of the request, never in a proxy's CONNECT.
//   4. Error texts carry statuses, reasons and bodies, never a token, a
//      password or an Authorization header: a secret that the other side
//      echoes is shown as "***" (SecretMask), and a quoted body is cut to a
//      few kilobytes.
//   5. A POST is tried again only when it failed before leaving this
//      process, so the service never gets one request twice.
//   6. No header value and no URL holds a control character: a line break
//      would end the request line or the header block early. No answer is
//      read beyond detail::MaxAnswerBytes.
// The HTTP library stays inside the sources and private headers of
// core/src/client.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace libzel {

// The parts of a service URL, each empty when absent; scheme and port get
// defaults ("https"; "443" for https, "80" for http).
struct ParsedUrl {
    std::string scheme;
    std::string host;
    std::string port;
    std::string path;  // starts with "/", never ends with "/"; or empty
    std::string user;
    std::string password;
};

// Throws std::invalid_argument "Invalid URL: {text}" (a password in the text
// shown as "***") for a text that is not [scheme://][user:password@]host
// [:port][/path][/], a scheme other than http and https, or a port outside
// 1..65535. Without a scheme the connection is TLS: a plain one must be
// asked for.
ParsedUrl ParseUrl(const std::string &text);

namespace detail {
// The same with another default scheme (proxies are plain http unless named otherwise).
ParsedUrl ParseUrl(const std::string &text, const char *default_scheme);
}  // namespace detail

// The attempt loop gave up: std::runtime_error "maximum retries exceeded:
// {failure}", as a type of its own so that a caller can tell which of its
// requests it was.
class RetriesExceeded : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class HttpClient {
  public:
    // A non-2xx answer: status, reason phrase, body. A value ends the request
    // with that text; no value asks for another attempt; a throw ends it.
    using StatusHandler =
        std::function<std::optional<std::string>(int status, const std::string &reason, const std::string &body)>;
    using Headers = std::vector<std::pair<std::string, std::string>>;
    struct PlaceHolder {};
    struct OnErrorNoResponse {};
    // One request as the library sends it, and the library's state;
    // defined in the sources (http_client.cpp, http_client_impl.hpp).
    struct Exchange;
    struct Impl;

    // An empty or absent proxy means none. Throws std::invalid_argument for a
    // bad URL or proxy URL.
    HttpClient(const std::string &url, const std::optional<std::string> &proxy);
    HttpClient(HttpClient &&) noexcept;
    HttpClient &operator=(HttpClient &&) noexcept;
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;
    ~HttpClient();

    // scheme://host:port, the port always written out.
    const std::string &origin() const noexcept { return origin_; }
    const std::string &base_path() const noexcept { return base_path_; }

    // Token family. A non-empty token becomes the bearer token of this and
    // every later request of the object.
    template <typename OnError>
    std::string GetRequest(const std::string &path, OnError on_error, OnErrorNoResponse, const std::string &token,
                           bool decompress) {
        return Get(path, {}, StatusHandler(std::move(on_error)), &token, decompress);
    }
    template <typename Body, typename OnError, typename NoResponse = OnErrorNoResponse>
    std::string PostRequest(const std::string &path, const Body &body, const std::string &content_type,
                            OnError on_error, NoResponse, const std::string &token, bool compress, bool decompress) {
        return Post(path, std::string_view(body.data(), body.size()), content_type, {},
                    StatusHandler(std::move(on_error)), &token, compress, decompress);
    }

    // Header family: the caller's own headers instead of a token.
    template <typename OnError>
    std::string GetRequest(const std::string &path, Headers headers, OnError on_error, OnErrorNoResponse,
                           bool decompress) {
        return Get(path, std::move(headers), StatusHandler(std::move(on_error)), nullptr, decompress);
    }
    template <typename Body, typename OnError>
    std::string PostRequest(const std::string &path, const Body &body, const std::string &content_type,
                            Headers headers, OnError on_error, OnErrorNoResponse, bool compress, bool decompress) {
        return Post(path, std::string_view(body.data(), body.size()), content_type, std::move(headers),
                    StatusHandler(std::move(on_error)), nullptr, compress, decompress);
    }
    template <typename OnError>
    std::string DeleteRequest(const std::string &path, Headers headers, OnError on_error, OnErrorNoResponse,
                              bool decompress) {
        return Delete(path, std::move(headers), StatusHandler(std::move(on_error)), decompress);
    }

    // The default status handler: 429 tries again; 404 throws
    // std::runtime_error "{status}: {reason}"; any other status
    // "{status}: {reason}, {body}" (the body through detail::SafeErrorText).
    static std::optional<std::string> HandleStatusError(int status, const std::string &reason,
                                                        const std::string &body);

    // Ends the work of this object from another thread: a request in flight
    // has its connection shut, a retry wait ends, and no further attempt
    // starts; the request then throws std::runtime_error "Request canceled".
    // Never blocks; safe to call at any time and more than once.
    void Stop() noexcept;

  private:

    HttpClient(const std::string &url, const std::string &proxy, PlaceHolder);

    std::string Get(const std::string &path, Headers headers, StatusHandler on_error, const std::string *token,
                    bool decompress);
    std::string Post(const std::string &path, std::string_view body, const std::string &content_type,
                     Headers headers, StatusHandler on_error, const std::string *token, bool compress,
                     bool decompress);
    std::string Delete(const std::string &path, Headers headers, StatusHandler on_error, bool decompress);
    // The attempt loop: at most 1 + 3 attempts, waits between them.
    std::string SendWithRetry(const Exchange &exchange, const StatusHandler &on_error);

    std::string origin_;
    std::string base_path_;
    std::unique_ptr<Impl> impl_;
};

namespace detail {

// Throws std::invalid_argument "{setting} must not contain control
// characters" when `value` holds a byte below 0x20 or 0x7f; the value itself
// is never shown. Every value that goes into a header or a request line is
// checked with it where it is set.
void CheckHeaderValue(std::string_view value, std::string_view setting);

std::string Base64(std::string_view text);

// `url` with the password of its userinfo replaced by "***", after a
// "scheme://" of any RFC 3986 scheme. Where the parser reads the address
// (any scheme), exactly the password it reads; in a text it refuses, from
// the address's first ":" to its last "@" (see url.cpp). Unchanged without
// a non-empty password. Refused URLs and printed records show URLs this way.
std::string MaskUrlPassword(std::string_view url);

// The reason phrase of a status; "" for a code the table does not know.
std::string_view StatusReason(int status) noexcept;

// The error text of the maker's services: "{status}: {reason}, {error}" when
// the body is a JSON object whose "error" is a string; else "{status}:
// {reason}" for an empty or blank body and "{status}: {reason}\n{body}"
// (the body through SafeErrorText).
std::string FormatServiceErrorMessage(int status, const std::string &reason, const std::string &body);

// The unit of the retry waits and of the pauses between job polls: one
// second, unless a test shortens it. The waits logged keep their nominal
// seconds.
std::chrono::milliseconds RetryWaitUnit() noexcept;
void SetRetryWaitUnit(std::chrono::milliseconds unit) noexcept;

// The most bytes a gzip answer may expand to (1 GiB), unless a test lowers
// it; beyond it the request fails with "Compression error: the answer
// expands beyond {limit} bytes".
std::size_t MaxDecompressedBytes() noexcept;
void SetMaxDecompressedBytes(std::size_t bytes) noexcept;

// The most bytes of an answer's body that are read (1 GiB), unless a test
// lowers it; beyond it the request fails, without another attempt, with
// "Response error: the answer is longer than {limit} bytes". Headers are
// bounded too: a connection that receives more than 1 MiB before they end
// fails with "Response error: the answer's headers are longer than 1048576
// bytes".
std::size_t MaxAnswerBytes() noexcept;
void SetMaxAnswerBytes(std::size_t bytes) noexcept;

}  // namespace detail
}  // namespace libzel
