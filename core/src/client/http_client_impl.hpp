// The state of an HttpClient's exchanges, which http_client.cpp shares with
// the stream their connections are read through (watched_stream.hpp): the
// answer being read, the sockets a stop shuts, and the checks for a stop,
// Ctrl+C and the host's signals between the slices of every wait.
#pragma once

#include <fcntl.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "libzel/client/http_client.hpp"
#include "libzel/client/secret_mask.hpp"
#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/keyboard_interrupt.hpp"
#include "libzel/process/sigint_guard.hpp"

namespace libzel {

struct HttpClient::Impl {
    ParsedUrl url;
    std::unique_ptr<httplib::ClientImpl> client;
    // Sent as a header of each request (the service's credentials or token).
    std::string authorization;
    bool decompress = false;
    // The Accept-Encoding of the request's own headers, empty when they
    // have none (see SendOwnEncodingOnly).
    std::string accept_encoding;
    // An https service behind a proxy: each connection asks it for a tunnel
    // (connection.hpp).
    std::optional<ParsedUrl> tunnel_proxy;
    std::string proxy_authorization;
    // Set when the exchange's tunnel was refused: the proxy's status, or 0
    // when no tunnel could be had at all.
    std::optional<int> tunnel_refusal;
    // The secrets that an answer may echo: url and proxy passwords, the token.
    SecretMask secrets;
    // The body of the answer being read, bounded by MaxAnswerBytes.
    std::string answer;
    bool answer_too_long = false;
    // The library reads headers without any bound: WatchedStream counts
    // what it hands to the library.
    bool headers_read = false;
    bool flooded = false;
    // What ended the exchange between two of its socket waits: Ctrl+C, or
    // what the host's signal handlers raised (WatchedStream).
    std::exception_ptr interruption;

    // Stop cuts the sockets of the request in flight through duplicates of
    // their descriptors: the library's own stop would wait on a lock that
    // it holds while connecting, for as long as the read time-out.
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    std::vector<int> sockets;
    std::condition_variable wait_signal;
    // When the exchange's reads next call Watch: a socket that is always
    // ready, or data already buffered, never lets a wait time out.
    std::chrono::steady_clock::time_point next_watch;

    ~Impl();

    void Track(int fd) {
        std::lock_guard lock(mutex);
        if (stopped) {
            shutdown(fd, SHUT_RDWR);
            return;
        }
        int duplicate = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (duplicate >= 0) sockets.push_back(duplicate);
    }

    void StartExchange() {
        headers_read = false;
        flooded = false;
        interruption = nullptr;
        tunnel_refusal.reset();
        next_watch = std::chrono::steady_clock::now() + kWaitSlice;
    }

    // After each attempt: the sockets it opened are done with.
    void ReleaseSockets() {
        std::lock_guard lock(mutex);
        for (int fd : sockets) close(fd);
        sockets.clear();
    }

    void Stop() {
        {
            std::lock_guard lock(mutex);
            stopped = true;
            for (int fd : sockets) shutdown(fd, SHUT_RDWR);
        }
        wait_signal.notify_all();
    }

    // Sleeps for `units` retry units, or less when Stop is called; on the
    // calling thread, Ctrl+C ends it too.
    void Wait(int units) {
        BlockingWait blocking;
        const auto end = std::chrono::steady_clock::now() + units * detail::RetryWaitUnit();
        std::unique_lock lock(mutex);
        while (!wait_signal.wait_until(lock, std::min(end, std::chrono::steady_clock::now() + kWaitSlice),
                                       [&] { return stopped.load(); })) {
            if (std::chrono::steady_clock::now() >= end) return;
            lock.unlock();
            const bool go_on = Watch();
            lock.lock();
            if (!go_on) return;
        }
    }

    // Between two slices of a wait: false once the request is to end, with
    // `interruption` set when Ctrl+C or a signal handler ends it.
    bool Watch() {
        // Kept once set: the host has run its handlers, and only this holds
        // what they raised.
        if (interruption) return false;
        if (stopped) return false;
        if (detail::StopRequested()) {
            interruption = std::make_exception_ptr(KeyboardInterrupt("KeyboardInterrupt"));
            return false;
        }
        interruption = CheckHostSignalsInWait();
        return !interruption;
    }

    // Watch, at most once a slice: for reads and waits that go on without
    // waiting, as a service that floods the exchange makes them.
    bool WatchWhenDue() {
        const auto now = std::chrono::steady_clock::now();
        if (now < next_watch) return true;
        next_watch = now + kWaitSlice;
        return Watch();
    }

    void ThrowIfInterrupted() const {
        if (interruption) std::rethrow_exception(interruption);
    }

    void ThrowIfStopped() const {
        if (stopped) throw std::runtime_error("Request canceled");
    }
};

}  // namespace libzel
