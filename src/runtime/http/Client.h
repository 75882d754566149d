// Our HTTP/1.1 client: one GET request to an absolute http or https URI, on a
// connection of its own that closes after the response. https runs over the system's
// TLS (net/TlsStream.h), which only the Windows build has; the host build refuses
// https before it connects.
//
// open() sends the request and reads the status line and headers, following redirects
// (301, 302, 303, 307, 308) itself, at most maxRedirects of them and never to a URL
// it has already asked for. The body is then read in pieces through body(); memory
// stays within a fixed buffer whatever the body's size. The time-out bounds the
// connecting and each single wait for data, not the whole transfer; the stall rule
// (when set) bounds how slowly data may come in.
//
// Each request (a redirect's too) goes the way the proxy resolver chooses: by default
// the user's proxy settings (runtime/http/Proxy.h). A proxy that answers 407 fails the
// request with a ProxyError that says it wants a login.
//
// Errors are runtime::Exception. After open() or a body read has failed, the request
// is spent: close() it. Not thread-safe: one thread uses a request and its body.
#pragma once

#include "runtime/Uri.h"
#include "runtime/http/Proxy.h"
#include "runtime/http/Response.h"
#include "runtime/net/Stream.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace runtime::http {

// The body of a response, read in pieces. Owned by its request and valid as long as it.
class BodyStream {
public:
    virtual ~BodyStream() = default;
    // Copies up to `size` bytes of the body into `buffer`; returns 0 only at the end of
    // the body. Throws when the connection fails, times out, or closes before the body
    // is whole (a short body is never taken for a complete one), or when the body is
    // malformed; the bytes before a malformed part are read first.
    virtual std::size_t read(char* buffer, std::size_t size) = 0;
    // Ends reading; further reads return 0.
    virtual void close() noexcept = 0;
};

// The slowest a response may come in: fewer than `minBytes` received within a window
// of `windowSeconds` fails the request. The windows follow each other from open() on,
// the head's bytes count too. A window of 0 (the default) turns the rule off.
struct StallRule {
    std::size_t minBytes = 0;
    double windowSeconds = 0;
};

class HttpGet : private BodyStream {
public:
    static constexpr int maxRedirects = 10;

    explicit HttpGet(Uri uri);
    HttpGet(const HttpGet&) = delete;
    HttpGet& operator=(const HttpGet&) = delete;

    // Seconds to wait for a connection and for each read; 30 unless set. Takes effect
    // for what follows the call.
    void setTimeout(float seconds) noexcept { timeout_ = seconds; }
    float timeout() const noexcept { return timeout_; }

    // Takes effect from open() on; set it before. A stalled transfer throws
    // net::TimeoutError saying how little came in over how long.
    void setStallRule(StallRule rule) noexcept { stall_ = rule; }
    const StallRule& stallRule() const noexcept { return stall_; }

    // Where routes come from: systemProxies() unless set. The resolver must outlive the
    // request; set it before open().
    void setProxyResolver(const ProxyResolver& resolver) noexcept { proxies_ = &resolver; }
    // The way the last request went (after open(), also after it failed).
    const Route& route() const noexcept { return route_; }
    // A header line sent with the request (and again after each redirect); set before
    // open(). Names and values are the caller's own, never a server's.
    void addHeader(std::string name, std::string value) {
        extraHeaders_.emplace_back(std::move(name), std::move(value));
    }

    // The URI asked for first.
    const Uri& uri() const noexcept { return uri_; }
    // The URI of the final response: uri() unless redirected.
    const Uri& finalUri() const noexcept { return current_; }

    // Sends the request and reads the final response's head. Call once. Throws for a
    // connection failure or time-out, a refused server certificate
    // (net::CertificateError), a malformed response, a redirect loop, too many
    // redirects, a redirect to something that is not an http or https URL, or one
    // from https to plain http.
    void open();

    // Valid after open() has returned.
    int status() const noexcept { return parser_.status(); }
    const std::string& reason() const noexcept { return parser_.reason(); }
    const Headers& headers() const noexcept { return parser_.headers(); }
    BodyStream& body() noexcept { return *this; }

    // Closes the connection; safe to call at any time, and again.
    void close() noexcept override;

private:
    std::size_t read(char* buffer, std::size_t size) override;

    // Connects to current_ along its route (straight, through a proxy, or through a
    // proxy's tunnel) and, for https, secures the connection.
    void connect();
    // The request line names the whole URL when `absolute` (plain http through a proxy).
    void sendRequest(bool absolute);
    // Reads until the head is whole; body bytes that came with it wait in pending_.
    void readHead();
    // Receives once and feeds the parser; false when the connection had closed. A
    // malformed body is kept in bodyError_ for read() to throw once pending_ is read.
    bool receiveMore();
    // One receive into buffer_, waiting in steps so that the stall rule is checked at
    // the end of each window even while nothing arrives.
    std::size_t receiveChecked();
    // Ends the current window when it is over: throws when too little came in during it.
    void checkWindow(std::chrono::steady_clock::time_point now);

    Uri uri_;
    Uri current_;
    std::vector<std::pair<std::string, std::string>> extraHeaders_;
    float timeout_ = 30.0f;
    StallRule stall_;
    const ProxyResolver* proxies_ = &systemProxies();
    Route route_;
    std::chrono::steady_clock::time_point windowEnd_;
    std::size_t windowBytes_ = 0;
    bool opened_ = false;
    // Null until connected.
    std::unique_ptr<net::Stream> stream_;
    ResponseParser parser_;
    // Body bytes parsed but not yet read; never more than one buffer's worth.
    std::string pending_;
    std::size_t pendingAt_ = 0;
    std::string bodyError_;
    bool ended_ = false;
    // Each receive fills at most this much. Large enough that a fast local transfer is
    // not held back by the number of system calls; on the heap, as requests may live on
    // a thread's stack.
    static constexpr std::size_t receiveSize = 64 * 1024;
    std::unique_ptr<char[]> buffer_ = std::make_unique<char[]>(receiveSize);
};

} // namespace runtime::http
