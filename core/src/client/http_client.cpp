// HttpClient over cpp-httplib: connection set-up, the attempt loop, the
// same-origin redirects and cancellation.
#include "libzel/client/http_client.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "libzel/client/interruptible.hpp"
#include "libzel/client/record_format.hpp"
#include "libzel/client/request_stop.hpp"
#include "libzel/client/secret_mask.hpp"
#include "libzel/client/service_text.hpp"
#include "libzel/format.hpp"
#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/log.hpp"
#include "libzel/process/thread_holds.hpp"
#include "libzel/version.hpp"
#include "connection.hpp"
#include "http_client_impl.hpp"
#include "watched_stream.hpp"

namespace libzel {

namespace {

constexpr int kMaxRetries = 3;
constexpr int kMaxRedirects = 20;
constexpr int kKeepAliveSeconds = 60;
// How long the exit waits for the exchanges it stopped to leave the library.
constexpr std::chrono::seconds kExitWaitBound{1};

std::atomic<std::int64_t> retry_wait_unit_ms{1000};
std::atomic<std::size_t> max_decompressed_bytes{std::size_t{1} << 30};
std::atomic<std::size_t> max_answer_bytes{std::size_t{1} << 30};

// Set once the exit has begun (ExchangesInFlight::StopAtExit). From then on, a
// thread that would go on into the library parks: the library's own statics
// (the pattern that reads an answer's status line) and OpenSSL's are
// destroyed by then. The process ends around it.
constinit std::atomic<bool> exit_begun{false};

[[noreturn]] void StayOutOfTheLibrary() noexcept {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// A constant, not a string built at load: a daemon thread's jobs may still
// make requests after the exit has run the static destructors.
constexpr auto kUserAgent = [] {
    constexpr std::string_view prefix = "BrellwinVantrel/";
    constexpr std::string_view version = kVersion;
    std::array<char, prefix.size() + version.size() + 1> text{};
    std::copy(version.begin(), version.end(), std::copy(prefix.begin(), prefix.end(), text.begin()));
    return text;
}();

void EnableKeepAlive(socket_t sock) {
    if (sock == INVALID_SOCKET) return;
    // Failures are ignored: the connection works without keep-alive.
    int on = 1;
    int seconds = kKeepAliveSeconds;
    setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof(seconds));
    setsockopt(sock, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof(seconds));
}

// Later versions of the library (Debian 13 ships 0.18) add an
// Accept-Encoding of their own to every request that lacks one, and a
// service may then compress answers that nobody asked to be compressed. Where the library lets the caller write the header
// block, only the request's own Accept-Encoding goes out; older versions
// send no other anyway.
template <typename Client, typename Impl>
void SendOwnEncodingOnly(Client &client, const Impl &impl) {
    if constexpr (requires { client.set_header_writer(nullptr); }) {
        client.set_header_writer([&impl](auto &stream, auto &headers) {
            auto [it, last] = headers.equal_range("Accept-Encoding");
            while (it != last) it = it->second == impl.accept_encoding ? std::next(it) : headers.erase(it);
            // The library's own writer; looked up here, as older versions lack it.
            using namespace httplib::detail;
            return write_headers(stream, headers);
        });
    }
}

// Kinds of failure that later versions of the library report (Debian 13
// ships 0.18); looked up by name, so the code builds with either.
template <typename E>
std::optional<std::string_view> NewerTransportErrorText(E error) {
    if constexpr (requires { E::SSLServerHostnameVerification; }) {
        if (error == E::SSLServerHostnameVerification) return "SSL server hostname verification failed";
    }
    if constexpr (requires { E::ProxyConnection; }) {
        if (error == E::ProxyConnection) return "Proxy connection failed";
    }
    return std::nullopt;
}

template <typename E>
bool NewerFailureBeforeSending(E error) {
    if constexpr (requires { E::SSLServerHostnameVerification; }) {
        if (error == E::SSLServerHostnameVerification) return true;
    }
    if constexpr (requires { E::ProxyConnection; }) {
        if (error == E::ProxyConnection) return true;
    }
    return false;
}

// The service's certificate was refused (untrusted, or for another host):
// another attempt would meet the same certificate.
template <typename E>
bool NewerVerificationFailure(E error) {
    if constexpr (requires { E::SSLServerHostnameVerification; }) {
        return error == E::SSLServerHostnameVerification;
    }
    return false;
}

bool IsVerificationFailure(httplib::Error error) {
    return error == httplib::Error::SSLServerVerification || NewerVerificationFailure(error);
}

// The failure text of an exchange without an answer.
std::string_view TransportErrorText(httplib::Error error) {
    using httplib::Error;
    if (auto text = NewerTransportErrorText(error)) return *text;
    switch (error) {
        case Error::Success: return "Unknown error";
        case Error::Connection: return "Connection failed";
        case Error::BindIPAddress: return "Socket bind error";
        case Error::Read: return "Response error";
        case Error::Write: return "Request error";
        case Error::ExceedRedirectCount: return "Redirect count exceeded";
        case Error::Canceled: return "Request canceled";
        case Error::SSLConnection: return "SSL connection failed";
        case Error::SSLLoadingCerts: return "SSL certificate error";
        case Error::SSLServerVerification: return "SSL server verification failed";
        case Error::UnsupportedMultipartBoundaryChars: return "Unsupported multipart/form-data";
        case Error::Compression: return "Compression error";
        case Error::ConnectionTimeout: return "Connection timeout";
        default: return "Unknown error";
    }
}

// Failures after which the request has not left this process: a POST may be
// tried again only then, or the service could receive it twice.
bool FailedBeforeSending(httplib::Error error) {
    using httplib::Error;
    switch (error) {
        case Error::Connection:
        case Error::BindIPAddress:
        case Error::SSLConnection:
        case Error::SSLLoadingCerts:
        case Error::SSLServerVerification:
        case Error::ConnectionTimeout: return true;
        default: return NewerFailureBeforeSending(error);
    }
}

// Seconds 0..7 added to every 429 wait of this thread: the low bits of the
// FNV-1a hash of its id, so that threads hitting one service spread out.
int RetryJitter() {
    auto id = static_cast<std::uint32_t>(gettid());
    std::uint64_t hash = 14695981039346656037ull;
    for (int k = 0; k < 4; ++k) {
        hash ^= (id >> (8 * k)) & 0xffu;
        hash *= 1099511628211ull;
    }
    return static_cast<int>(hash & 7u);
}

}  // namespace

enum class HttpMethod { Get, Post, Delete };

namespace {

// The whole gzip stream, or "Compression error": the library would hand
// back the part of a cut stream that it could read. The output is bounded:
// a few kilobytes of gzip can expand to gigabytes.
std::string Gunzip(const std::string &data) {
    const std::size_t limit = detail::MaxDecompressedBytes();
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("Compression error");
    std::string out;
    char buffer[1 << 16];
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    // zlib counts input in 32-bit units: a larger body is fed in pieces.
    std::size_t unread = data.size();
    int status = Z_OK;
    bool too_large = false;
    while (status == Z_OK) {
        if (stream.avail_in == 0 && unread > 0) {
            const auto piece = static_cast<uInt>(std::min<std::size_t>(unread, 1u << 30));
            stream.avail_in = piece;
            unread -= piece;
        }
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof(buffer);
        status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t produced = sizeof(buffer) - stream.avail_out;
        if (produced > limit - out.size()) {
            too_large = true;
            break;
        }
        out.append(buffer, produced);
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && unread == 0) break;
    }
    const bool whole = status == Z_STREAM_END && stream.avail_in == 0 && unread == 0;
    inflateEnd(&stream);
    if (too_large) throw std::runtime_error(Format("Compression error: the answer expands beyond {} bytes", limit));
    if (!whole) throw std::runtime_error("Compression error");
    return out;
}

// A request body as one gzip stream.
std::string Gzip(std::string_view data) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("Compression error");
    std::string out;
    char buffer[1 << 16];
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    std::size_t unread = data.size();
    int status = Z_OK;
    while (status == Z_OK) {
        if (stream.avail_in == 0 && unread > 0) {
            const auto piece = static_cast<uInt>(std::min<std::size_t>(unread, 1u << 30));
            stream.avail_in = piece;
            unread -= piece;
        }
        stream.next_out = reinterpret_cast<Bytef *>(buffer);
        stream.avail_out = sizeof(buffer);
        status = deflate(&stream, unread == 0 ? Z_FINISH : Z_NO_FLUSH);
        out.append(buffer, sizeof(buffer) - stream.avail_out);
        if (status == Z_BUF_ERROR) status = Z_OK;  // no progress possible before more output room
    }
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("Compression error");
    return out;
}

// The host name check of OpenSSL, which the verification result then
// carries: the library's own check would accept a CN that the
// subject-alternative names contradict, and let a CN wildcard match an IP.
void CheckHostWithOpenSsl(SSL_CTX *context, const std::string &host) {
    X509_VERIFY_PARAM *param = SSL_CTX_get0_param(context);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    in_addr ipv4{};
    const bool set = inet_pton(AF_INET, host.c_str(), &ipv4) == 1
                         ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) == 1
                         : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) == 1;
    if (!set) throw std::runtime_error("SSL certificate error");
}

// The library builds some statics of its own on first use, the pattern
// that reads an answer's status line among them. A fork() while another
// thread builds one leaves the child waiting for it for good. One exchange
// while the library loads, over a socket pair that already holds its answer,
// builds them before any thread can make a request: no network, no cost
// worth noticing.
class CannedExchange : public httplib::ClientImpl {
  public:
    CannedExchange() : httplib::ClientImpl("localhost", 80) {}
    ~CannedExchange() override {
        if (service_ >= 0) close(service_);
    }
    CannedExchange(const CannedExchange &) = delete;
    CannedExchange &operator=(const CannedExchange &) = delete;

    bool Run() {
        set_default_headers({{"User-Agent", kUserAgent.data()}});
        set_keep_alive(false);
        httplib::Result result = Get("/");
        return result && result->status == 200;
    }

  protected:
    bool create_and_connect_socket(Socket &socket, httplib::Error &error) override {
        static constexpr std::string_view kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            error = httplib::Error::Connection;
            return false;
        }
        service_ = ends[1];
        if (write(service_, kAnswer.data(), kAnswer.size()) != static_cast<ssize_t>(kAnswer.size())) {
            close(ends[0]);
            error = httplib::Error::Connection;
            return false;
        }
        socket.sock = ends[0];
        return true;
    }

  private:
    int service_ = -1;
};

[[maybe_unused]] const bool statics_built = [] {
    // OpenSSL registers its exit cleanup on first use: set up now, it runs
    // after the exit hook below has stopped the exchanges still in a session.
    OPENSSL_init_ssl(0, nullptr);
    try {
        return CannedExchange().Run();
    } catch (...) {
        return false;
    }
}();

// The exchanges in flight. At exit, before the library's statics are
// destroyed, every one is stopped and the exit waits (a bounded time: only
// a name lookup ignores the stop) until each has left the library; from
// then on, no thread builds a connection, enters the library or leaves it
// (daemon threads' jobs may still be sending when the script ends).
class ExchangesInFlight {
  public:
    // Never destroyed: exchanges may still run while the process exits.
    static ExchangesInFlight &Instance() {
        static ExchangesInFlight &exchanges = *new ExchangesInFlight;
        return exchanges;
    }

    void Add(HttpClient::Impl &impl) {
        std::unique_lock lock(mutex_);
        if (exit_begun) {
            lock.unlock();
            StayOutOfTheLibrary();
        }
        exchanges_.push_back(&impl);
    }

    // For a thread parked inside the exchange (a signal handler that another
    // library ended): the exit no longer waits for it, and the thread stays
    // where it is.
    void Forget(HttpClient::Impl &impl) noexcept {
        {
            std::lock_guard lock(mutex_);
            std::erase(exchanges_, &impl);
        }
        left_.notify_all();
    }

    // Once it returns, the exit no longer touches `impl`.
    void Remove(HttpClient::Impl &impl) noexcept {
        std::unique_lock lock(mutex_);
        std::erase(exchanges_, &impl);
        if (!exit_begun) return;
        lock.unlock();
        left_.notify_all();
        StayOutOfTheLibrary();
    }

    // A use of the library or OpenSSL outside an exchange (building or
    // freeing a client's TLS context), short and with nothing to stop: the
    // exit waits for it too. False once the exit has begun.
    bool Enter() noexcept {
        std::lock_guard lock(mutex_);
        if (exit_begun) return false;
        ++uses_;
        return true;
    }

    void Leave() noexcept {
        std::unique_lock lock(mutex_);
        --uses_;
        if (!exit_begun) return;
        lock.unlock();
        left_.notify_all();
    }

    // Runs before the library's statics are destroyed (registered after
    // they are built, below).
    void StopAtExit() noexcept {
        std::unique_lock lock(mutex_);
        exit_begun = true;
        for (HttpClient::Impl *impl : exchanges_) impl->Stop();
        left_.wait_for(lock, kExitWaitBound, [this] { return exchanges_.empty() && uses_ == 0; });
    }

    // The child of a fork() has only the forking thread, which is in no
    // exchange and no other use.
    void BeforeFork() noexcept { mutex_.lock(); }
    void AfterForkInParent() noexcept { mutex_.unlock(); }
    void AfterForkInChild() noexcept {
        exchanges_.clear();
        uses_ = 0;
        new (&left_) std::condition_variable();
        mutex_.unlock();
    }

  private:
    ExchangesInFlight() = default;

    std::mutex mutex_;
    std::condition_variable left_;
    // Under the mutex.
    std::vector<HttpClient::Impl *> exchanges_;
    int uses_ = 0;
};

[[maybe_unused]] const bool exchanges_fork_hooks = pthread_atfork(
    [] { ExchangesInFlight::Instance().BeforeFork(); }, [] { ExchangesInFlight::Instance().AfterForkInParent(); },
    [] { ExchangesInFlight::Instance().AfterForkInChild(); }) == 0;

// Registered after the library's and OpenSSL's statics are built
// (statics_built, above), so that it runs before they are destroyed.
[[maybe_unused]] const bool exit_stop_registered =
    std::atexit([] { ExchangesInFlight::Instance().StopAtExit(); }) == 0;

// The exchange is in flight for the scope's lifetime.
class InFlight {
  public:
    explicit InFlight(HttpClient::Impl &impl) : impl_(impl) { ExchangesInFlight::Instance().Add(impl); }
    ~InFlight() { ExchangesInFlight::Instance().Remove(impl_); }
    InFlight(const InFlight &) = delete;
    InFlight &operator=(const InFlight &) = delete;

  private:
    static void Forget(void *in_flight) noexcept {
        ExchangesInFlight::Instance().Forget(static_cast<InFlight *>(in_flight)->impl_);
    }

    HttpClient::Impl &impl_;
    const ThreadHold hold_{&Forget, this};
};

// A use of the library outside an exchange for the scope's lifetime, once
// entered: the exit waits for it as for an exchange.
class LibraryUse {
  public:
    LibraryUse() : entered_(ExchangesInFlight::Instance().Enter()) {}
    ~LibraryUse() {
        if (entered_) ExchangesInFlight::Instance().Leave();
    }
    LibraryUse(const LibraryUse &) = delete;
    LibraryUse &operator=(const LibraryUse &) = delete;

    // False once the exit has begun: the library's statics may be gone.
    bool entered() const { return entered_; }

  private:
    // The exit waits for the use: a cancel acts after it.
    const CancelsDeferred deferred_;
    bool entered_;
};

}  // namespace

HttpClient::Impl::~Impl() {
    // Closing a socket is a cancellation point, and the interpreter lock may
    // be held here.
    const CancelsDeferred deferred;
    ReleaseSockets();
    // Freeing the TLS context and session goes into OpenSSL, whose statics
    // are gone once the exit has begun: the client is then left as it is.
    const LibraryUse use;
    if (use.entered()) {
        client.reset();
    } else {
        static_cast<void>(client.release());
    }
}

namespace {

// The TLS session of one connection.
struct SslFree {
    void operator()(SSL *ssl) const { SSL_free(ssl); }
};
using Ssl = std::unique_ptr<SSL, SslFree>;

struct SslContextFree {
    void operator()(SSL_CTX *context) const { SSL_CTX_free(context); }
};

struct TlsTag {};

// The library's client, whose exchanges go through a WatchedStream instead
// of the library's own streams. For an https service it makes the TLS
// session itself, and the tunnel through a proxy: the library's TLS client
// waits on its sockets where nothing can stop it, and cannot be derived
// from. The library takes it for a plain client, so the Host header and
// the proxy are set up here, as its TLS client would.
class WatchedClient final : public httplib::ClientImpl {
  public:
    // A plain client.
    WatchedClient(HttpClient::Impl &impl, const std::string &host, int port) : ClientImpl(host, port), impl_(impl) {}

    // An https client, verifying the service's certificate against `host`.
    WatchedClient(HttpClient::Impl &impl, const std::string &host, int port, TlsTag)
        : WatchedClient(impl, host, port) {
        context_.reset(SSL_CTX_new(TLS_client_method()));
        if (!context_) throw std::runtime_error("SSL connection failed");
        CheckHostWithOpenSsl(context_.get(), host);
        const std::string bracketed = host.find(':') == std::string::npos ? host : "[" + host + "]";
        host_header_ = port == 443 ? host : bracketed + ":" + std::to_string(port);
    }

    ~WatchedClient() override = default;
    WatchedClient(const WatchedClient &) = delete;
    WatchedClient &operator=(const WatchedClient &) = delete;

    // What the Host header of an https request says (empty for a plain one).
    const std::string &host_header() const { return host_header_; }

  private:
    // Every connection is made here, on the request's own waits.
    bool create_and_connect_socket(Socket &socket, httplib::Error &error) override {
        if (context_ && impl_.tunnel_proxy) {
            if (!Tunnel(socket, error)) return false;
        } else {
            const bool proxied = !proxy_host_.empty() && proxy_port_ != -1;
            detail::Connection connection = detail::Connect(
                proxied ? proxy_host_ : host_, std::to_string(proxied ? proxy_port_ : port_), ConnectTimeout(), Hooks());
            if (connection.fd < 0) {
                error = connection.timed_out ? httplib::Error::ConnectionTimeout : httplib::Error::Connection;
                return false;
            }
            socket.sock = connection.fd;
        }
        if (!context_ || Handshake(socket.sock, error)) return true;
        ssl_.reset();
        shutdown(socket.sock, SHUT_RDWR);
        close(socket.sock);
        socket.sock = INVALID_SOCKET;
        return false;
    }

    std::chrono::milliseconds ConnectTimeout() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::seconds(connection_timeout_sec_) + std::chrono::microseconds(connection_timeout_usec_));
    }

    detail::ConnectionHooks Hooks() {
        return {[this](int fd) {
                    // After the name lookup, which may outlast the exit's wait.
                    if (exit_begun) StayOutOfTheLibrary();
                    EnableKeepAlive(fd);
                    const int on = 1;
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
                    impl_.Track(fd);
                },
                [this](int fd, short events, std::chrono::milliseconds limit) {
                    return detail::WaitForSocket(impl_, fd, events, std::chrono::steady_clock::now() + limit);
                }};
    }

    // The proxy's CONNECT. A refusal is kept for the attempt, which hands
    // the proxy's status on.
    bool Tunnel(Socket &socket, httplib::Error &error) {
        const ParsedUrl &url = impl_.url;
        std::optional<detail::TunnelAnswer> answer =
            detail::OpenTunnel(*impl_.tunnel_proxy, url.host + ":" + url.port, impl_.proxy_authorization, Hooks());
        if (!answer || answer->fd < 0) {
            impl_.tunnel_refusal = answer ? answer->status : 0;
            error = httplib::Error::Connection;
            return false;
        }
        socket.sock = answer->fd;
        return true;
    }

    // The TLS handshake within the connection time-out, then the
    // certificate's check (host included, see CheckHostWithOpenSsl).
    bool Handshake(int fd, httplib::Error &error) {
        std::call_once(verify_paths_, [this] { SSL_CTX_set_default_verify_paths(context_.get()); });
        ssl_.reset(SSL_new(context_.get()));
        if (!ssl_ || SSL_set_fd(ssl_.get(), fd) != 1) {
            error = httplib::Error::SSLConnection;
            return false;
        }
        // The result is read after the handshake, so that any refusal is
        // the one failure below.
        SSL_set_verify(ssl_.get(), SSL_VERIFY_NONE, nullptr);
        SSL_set_tlsext_host_name(ssl_.get(), host_.c_str());
        const auto end = std::chrono::steady_clock::now() + ConnectTimeout();
        for (;;) {
            ERR_clear_error();
            const int result = SSL_connect(ssl_.get());
            if (result == 1) break;
            const int reason = SSL_get_error(ssl_.get(), result);
            const short events = reason == SSL_ERROR_WANT_READ ? POLLIN : reason == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
            if (events == 0 || !detail::WaitForSocket(impl_, fd, events, end)) {
                error = httplib::Error::SSLConnection;
                return false;
            }
        }
        X509 *certificate = SSL_get1_peer_certificate(ssl_.get());
        const bool verified = certificate != nullptr && SSL_get_verify_result(ssl_.get()) == X509_V_OK;
        X509_free(certificate);
        if (!verified) error = httplib::Error::SSLServerVerification;
        return verified;
    }

    void shutdown_ssl(Socket &, bool gracefully) override {
        if (ssl_ && gracefully) SSL_shutdown(ssl_.get());
        ssl_.reset();
    }

    bool process_socket(const Socket &socket, std::function<bool(httplib::Stream &stream)> callback) override {
        detail::WatchedStream stream(socket.sock, ssl_.get(), impl_);
        return callback(stream);
    }

    HttpClient::Impl &impl_;
    std::unique_ptr<SSL_CTX, SslContextFree> context_;  // empty for a plain client
    std::once_flag verify_paths_;
    std::string host_header_;
    Ssl ssl_;  // the session of the connection in use
};

}  // namespace

HttpClient::HttpClient(const std::string &url, const std::optional<std::string> &proxy)
    : HttpClient(url, proxy.value_or(std::string()), PlaceHolder{}) {}

HttpClient::HttpClient(const std::string &url, const std::string &proxy, PlaceHolder)
    : impl_(std::make_unique<Impl>()) {
    // The TLS context is built in OpenSSL.
    const LibraryUse use;
    if (!use.entered()) StayOutOfTheLibrary();
    detail::CheckHeaderValue(url, "url");
    detail::CheckHeaderValue(proxy, "proxy");
    impl_->url = ParseUrl(url);
    const ParsedUrl &parsed = impl_->url;
    origin_ = parsed.scheme + "://" + parsed.host + ":" + parsed.port;
    base_path_ = parsed.path;
    const int port = std::stoi(parsed.port);

    std::optional<ParsedUrl> proxy_url;
    if (!proxy.empty()) {
        // A proxy named without a scheme is a plain one, as everywhere else.
        proxy_url = detail::ParseUrl(proxy, "http");
        if (proxy_url->scheme == "https")
            throw std::invalid_argument("Invalid proxy URL: an https:// proxy is not supported, use http://: " +
                                        detail::mask_proxy_password(proxy));
    }

    const bool tls = parsed.scheme == "https";
    // Certificates are checked against the system CA store, or SSL_CERT_FILE
    // / SSL_CERT_DIR when set.
    auto watched = tls ? std::make_unique<WatchedClient>(*impl_, parsed.host, port, TlsTag{})
                       : std::make_unique<WatchedClient>(*impl_, parsed.host, port);
    httplib::ClientImpl &client = *watched;
    httplib::Headers defaults{{"User-Agent", kUserAgent.data()}};
    if (tls) defaults.emplace("Host", watched->host_header());
    impl_->client = std::move(watched);
    client.set_default_headers(std::move(defaults));
    SendOwnEncodingOnly(client, *impl_);
    if (!parsed.user.empty() && !parsed.password.empty())
        impl_->authorization = "Basic " + detail::Base64(parsed.user + ":" + parsed.password);
    impl_->secrets.AddCredentials(parsed.user, parsed.password);
    if (proxy_url) {
        impl_->secrets.AddCredentials(proxy_url->user, proxy_url->password);
        const bool credentials = !proxy_url->user.empty() && !proxy_url->password.empty();
        if (tls) {
            // The tunnel is asked for here (WatchedClient): the service never
            // sees the proxy's credentials.
            impl_->tunnel_proxy = proxy_url;
            if (credentials)
                impl_->proxy_authorization = "Basic " + detail::Base64(proxy_url->user + ":" + proxy_url->password);
        } else {
            client.set_proxy(proxy_url->host, std::stoi(proxy_url->port));
            if (credentials) client.set_proxy_basic_auth(proxy_url->user, proxy_url->password);
        }
    }
    client.set_connection_timeout(1, 0);
    client.set_read_timeout(detail::kReadTimeout.count(), 0);
    client.set_write_timeout(detail::kWriteTimeout.count(), 0);
    // Redirects are followed by SendFollowingRedirects, within the origin only.
    client.set_follow_location(false);
    client.set_keep_alive(false);
}

HttpClient::HttpClient(HttpClient &&) noexcept = default;
HttpClient &HttpClient::operator=(HttpClient &&) noexcept = default;
HttpClient::~HttpClient() = default;

void HttpClient::Stop() noexcept {
    if (impl_) impl_->Stop();
}

struct HttpClient::Exchange {
    HttpMethod method;
    std::string path;
    httplib::Headers headers;
    std::string_view body;  // the gzip stream itself when `gzip_body` is set
    std::string content_type;
    std::string gzip_body;
    bool gzip = false;
};

namespace {

// The path to follow a redirect to, when `location` stays within the origin
// of `url`; nothing otherwise (the 3xx answer then goes to the handler).
std::optional<std::string> SameOriginPath(const ParsedUrl &url, const std::string &location) {
    if (location.empty()) return std::nullopt;
    if (location.front() == '/') {
        if (location.size() > 1 && location[1] == '/') return std::nullopt;  // another host
        for (char c : location) {
            if (static_cast<unsigned char>(c) <= ' ') return std::nullopt;
        }
        return location;
    }
    try {
        ParsedUrl target = ParseUrl(location);
        if (location.find("://") == std::string::npos) return std::nullopt;
        if (target.scheme != url.scheme || target.host != url.host || std::stoi(target.port) != std::stoi(url.port))
            return std::nullopt;
        if (!target.user.empty()) return std::nullopt;
        return target.path.empty() ? std::string("/") : target.path;
    } catch (const std::invalid_argument &) {
        return std::nullopt;
    }
}

const char *MethodName(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get: return "GET";
        case HttpMethod::Post: return "POST";
        case HttpMethod::Delete: return "DELETE";
    }
    return "GET";
}


// One request through the library's general entry, whose answer body comes
// through a receiver that stops at MaxAnswerBytes (the library itself would
// read an endless body into memory).
httplib::Result SendOnce(HttpClient::Impl &impl, const HttpClient::Exchange &exchange) {
    httplib::Request request;
    request.method = MethodName(exchange.method);
    request.path = exchange.path;
    request.headers = exchange.headers;
    if (exchange.method == HttpMethod::Post) {
        if (!exchange.content_type.empty()) request.headers.emplace("Content-Type", exchange.content_type);
        if (exchange.gzip) request.headers.emplace("Content-Encoding", "gzip");
        std::string_view body = exchange.body;
        request.content_length_ = body.size();
        request.content_provider_ = [body](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
            // A failed write is the library's write error; returning false
            // would report it as "Request canceled", the text of Stop.
            sink.write(body.data() + offset, length);
            return true;
        };
    }
    impl.answer.clear();
    impl.answer_too_long = false;
    const std::size_t limit = detail::MaxAnswerBytes();
    request.content_receiver = [&impl, limit](const char *data, std::size_t length, std::uint64_t, std::uint64_t) {
        if (length > limit - impl.answer.size()) {
            impl.answer_too_long = true;
            return false;
        }
        impl.answer.append(data, length);
        return true;
    };
    request.response_handler = [&impl](const httplib::Response &) {
        impl.headers_read = true;
        return true;
    };
    impl.StartExchange();
    auto response = std::make_unique<httplib::Response>();
    httplib::Error error = httplib::Error::Success;
    bool sent = false;
    {
        InFlight in_flight(impl);
        sent = impl.client->send(request, *response, error);
    }
    // Even after a whole answer: the Ctrl+C that a look took in is not lost.
    impl.ThrowIfInterrupted();
    if (!sent) {
        if (impl.flooded && !impl.headers_read)
            throw std::runtime_error(
                Format("Response error: the answer's headers are longer than {} bytes", detail::kMaxHeadBytes));
        if (impl.answer_too_long || impl.flooded)
            throw std::runtime_error(Format("Response error: the answer is longer than {} bytes", limit));
        return httplib::Result(nullptr, error == httplib::Error::Success ? httplib::Error::Unknown : error);
    }
    response->body = std::move(impl.answer);
    return httplib::Result(std::move(response), httplib::Error::Success);
}

// One exchange, following redirects within the origin.
httplib::Result SendFollowingRedirects(HttpClient::Impl &impl, HttpClient::Exchange exchange) {
    const ParsedUrl &url = impl.url;
    for (int redirects = 0;; ++redirects) {
        httplib::Result result = SendOnce(impl, exchange);
        if (!result || result.error() != httplib::Error::Success || impl.tunnel_refusal) return result;
        int status = result->status;
        if (status < 300 || status >= 400 || status == 304 || !result->has_header("Location")) return result;
        std::optional<std::string> path = SameOriginPath(url, result->get_header_value("Location"));
        if (!path) return result;
        if (redirects == kMaxRedirects) throw std::runtime_error("Redirect count exceeded");
        exchange.path = *path;
        if (status == 303 || (exchange.method == HttpMethod::Post && (status == 301 || status == 302))) {
            exchange.method = HttpMethod::Get;
            exchange.body = {};
            exchange.gzip = false;
        }
    }
}

}  // namespace

namespace {

// What one attempt came to.
struct Outcome {
    bool answered = false;
    int status = 0;
    std::string body;
    bool gzip = false;
    std::string failure;          // the transport failure of an attempt without an answer
    bool before_sending = false;  // nothing of the request left this process
    bool lasting = false;         // a failure that no retry can mend
};

Outcome ToOutcome(httplib::Result &result) {
    Outcome outcome;
    if (result && result.error() == httplib::Error::Success) {
        outcome.answered = true;
        outcome.status = result->status;
        outcome.gzip = result->get_header_value("Content-Encoding") == "gzip";
        outcome.body = std::move(result->body);
    } else {
        outcome.failure = std::string(TransportErrorText(result.error()));
        outcome.before_sending = FailedBeforeSending(result.error());
        outcome.lasting = IsVerificationFailure(result.error());
    }
    return outcome;
}

// One attempt: the exchange, and the redirects it is given.
// A caller that holds the host lock (a request made outside an interruptible
// call) lets others run while it waits for the network.
Outcome Attempt(HttpClient::Impl &impl, const HttpClient::Exchange &exchange) {
    BlockingWait blocking;
    struct Release {
        HttpClient::Impl &impl;
        ~Release() { impl.ReleaseSockets(); }
    } release{impl};
    httplib::Result result = SendFollowingRedirects(impl, exchange);
    if (impl.tunnel_refusal) {
        Outcome outcome;
        outcome.before_sending = true;
        if (*impl.tunnel_refusal == 0) {
            outcome.failure = "Proxy connection failed";
        } else {
            outcome.answered = true;
            outcome.status = *impl.tunnel_refusal;
        }
        return outcome;
    }
    return ToOutcome(result);
}

}  // namespace

std::string HttpClient::SendWithRetry(const Exchange &exchange, const StatusHandler &on_error) {
    // The exit and a stop wait for the exchange, and its waits hold the
    // request's lock: a cancel acts after the request, where it holds nothing.
    const CancelsDeferred deferred;
    Impl &impl = *impl_;
    const detail::RequestInFlight in_flight(*this);
    for (int attempt = 0;; ++attempt) {
        impl.ThrowIfStopped();
        Outcome outcome = Attempt(impl, exchange);
        impl.ThrowIfStopped();
        std::string failure;
        if (outcome.answered) {
            const int status = outcome.status;
            if (status >= 200 && status <= 299) {
                if (impl.decompress && outcome.gzip) return Gunzip(outcome.body);
                return std::move(outcome.body);
            }
            std::string reason(detail::StatusReason(status));
            // A body may echo a secret, and any handler may quote it.
            std::optional<std::string> value =
                impl.secrets.Guard([&] { return on_error(status, reason, outcome.body); });
            if (value) return *std::move(value);
            failure = Format("{}: {}", status, reason);
        } else {
            failure = outcome.failure;
            if (exchange.method == HttpMethod::Post && !outcome.before_sending)
                throw std::runtime_error(failure + " (not retried: the request may have reached the service)");
            // Ends as if the retries were spent, without their waits and warnings.
            if (outcome.lasting) throw RetriesExceeded(Format("maximum retries exceeded: {}", failure));
        }
        if (attempt >= kMaxRetries) throw RetriesExceeded(Format("maximum retries exceeded: {}", failure));
        if (outcome.answered && outcome.status == 429) {
            int wait = 10 * (attempt + 1) + RetryJitter();
            Log(LogLevel::warning, Format("{}: retrying after sleep for {} seconds ({}/{})",
                                          detail::StatusReason(429), wait, attempt + 1, kMaxRetries));
            impl.Wait(wait);
            impl.ThrowIfInterrupted();
        } else {
            Log(LogLevel::warning,
                Format("{}, retrying after sleep 1 second ({}/{})", failure, attempt + 1, kMaxRetries));
            impl.Wait(1);
            impl.ThrowIfInterrupted();
        }
    }
}

namespace {

httplib::Headers ToLibraryHeaders(HttpClient::Headers headers) {
    httplib::Headers result;
    for (auto &[name, value] : headers) result.emplace(std::move(name), std::move(value));
    return result;
}

// A token (token family) stays set for the later requests of the client;
// gzip is accepted when the answer is to be decompressed.
httplib::Headers PrepareRequest(HttpClient::Impl &impl, const std::string *token, bool decompress,
                                HttpClient::Headers headers) {
    // Answers are decompressed here, where a cut stream is caught.
    impl.client->set_decompress(false);
    impl.decompress = decompress;
    if (token != nullptr && !token->empty()) {
        detail::CheckHeaderValue(*token, "token");
        impl.authorization = "Bearer " + *token;
        impl.secrets.Add(*token);
    }
    for (const auto &[name, value] : headers) detail::CheckHeaderValue(value, name);
    if (!impl.authorization.empty()) headers.emplace_back("Authorization", impl.authorization);
    if (decompress) headers.emplace_back("Accept-Encoding", "gzip");
    httplib::Headers prepared = ToLibraryHeaders(std::move(headers));
    auto encoding = prepared.find("Accept-Encoding");
    impl.accept_encoding = encoding == prepared.end() ? std::string() : encoding->second;
    return prepared;
}

}  // namespace

std::string HttpClient::Get(const std::string &path, Headers headers, StatusHandler on_error,
                            const std::string *token, bool decompress) {
    Exchange exchange{HttpMethod::Get, base_path_ + path,
                      PrepareRequest(*impl_, token, decompress, std::move(headers)), {}, {}, {}, false};
    return SendWithRetry(exchange, on_error);
}

std::string HttpClient::Post(const std::string &path, std::string_view body, const std::string &content_type,
                             Headers headers, StatusHandler on_error, const std::string *token, bool compress,
                             bool decompress) {
    Exchange exchange{HttpMethod::Post, base_path_ + path,
                      PrepareRequest(*impl_, token, decompress, std::move(headers)), body,
                      content_type, {}, false};
    if (compress) {
        exchange.gzip_body = Gzip(body);
        exchange.body = exchange.gzip_body;
        exchange.gzip = true;
    }
    return SendWithRetry(exchange, on_error);
}

std::string HttpClient::Delete(const std::string &path, Headers headers, StatusHandler on_error, bool decompress) {
    Exchange exchange{HttpMethod::Delete, base_path_ + path,
                      PrepareRequest(*impl_, nullptr, decompress, std::move(headers)), {}, {}, {}, false};
    return SendWithRetry(exchange, on_error);
}

std::optional<std::string> HttpClient::HandleStatusError(int status, const std::string &reason,
                                                         const std::string &body) {
    if (status == 429) return std::nullopt;
    if (status == 404) throw std::runtime_error(Format("{}: {}", status, reason));
    throw std::runtime_error(Format("{}: {}, {}", status, reason, detail::SafeErrorText(body)));
}

namespace detail {

std::chrono::milliseconds RetryWaitUnit() noexcept { return std::chrono::milliseconds(retry_wait_unit_ms.load()); }

void SetRetryWaitUnit(std::chrono::milliseconds unit) noexcept { retry_wait_unit_ms = unit.count(); }

std::size_t MaxDecompressedBytes() noexcept { return max_decompressed_bytes.load(); }

void SetMaxDecompressedBytes(std::size_t bytes) noexcept { max_decompressed_bytes = bytes; }

std::size_t MaxAnswerBytes() noexcept { return max_answer_bytes.load(); }

void SetMaxAnswerBytes(std::size_t bytes) noexcept { max_answer_bytes = bytes; }

std::string Base64(std::string_view text) {
    std::string encoded(4 * ((text.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(encoded.data()),
                                 reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
    encoded.resize(static_cast<std::size_t>(length));
    return encoded;
}

void CheckHeaderValue(std::string_view value, std::string_view setting) {
    const bool control = std::any_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
    if (control) throw std::invalid_argument(Format("{} must not contain control characters", setting));
}

}  // namespace detail
}  // namespace libzel
