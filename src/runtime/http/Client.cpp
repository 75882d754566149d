/*
 * Performs one HTTP GET with redirects, a stall guard and a pull-style body reader. open() repeats
 * connect(), sendRequest() and readHead() until a response is not a redirect, checking each hop.
 * connect() sets route_ and stream_, which the later steps use, so it must run first on every hop.
 * Bytes come in through receiveChecked(), which enforces the time-out and the minimum-rate window,
 * and go to receiveMore(), which feeds the parser; the parser writes body bytes into pending_, and
 * read() hands them out from pendingAt_. Body faults wait in bodyError_ until the bytes before
 * them are read.
 */
#include "runtime/http/Client.h"

#include "runtime/Exception.h"
#include "runtime/Format.h"
#include "runtime/net/Socket.h"
#include "runtime/net/TlsStream.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace runtime::http {

namespace {

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

// uri_ keeps the URL as first asked for, which the too-many-redirects message uses; current_
// follows the redirects.
HttpGet::HttpGet(Uri uri) : uri_(uri), current_(std::move(uri)) {
    pending_.reserve(receiveSize);
}

void HttpGet::open() {
    // A second call throws rather than sending the request again.
    if (opened_) {
        throw Exception(format("The request for {} is already open", uri_.toString()));
    }
    opened_ = true;
    // The stall window starts once, here, and not at each redirect, so the heads of all hops count
    // toward the same window.
    windowEnd_ = std::chrono::steady_clock::now() +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(stall_.windowSeconds));
    windowBytes_ = 0;
    // Canonical text is compared, so a redirect back to the same URL with a different scheme case
    // or an explicit default port still counts as a loop.
    std::vector<std::string> seen{current_.toString()};
    for (int redirects = 0;; ++redirects) {
        connect();
        // route_, set by connect(), decides whether the request line carries the full URL or only
        // the path and query.
        sendRequest(absoluteForm(route_, Destination{current_.secure(), current_.host(),
                                                     current_.port(), current_.toString()}));
        readHead();
        // A 407 is handled as a proxy login only when a proxy is in use; from a direct server it
        // goes on like any other status.
        if (route_.proxy && status() == 407) {
            const std::string* challenge = headers().find("Proxy-Authenticate");
            throw proxyLoginError(*route_.proxy, current_.toString(),
                                  challenge ? *challenge : std::string());
        }
        const std::string* location = headers().find("Location");
        // A redirect status without a Location is handed to the caller as the final response, like
        // any other status.
        if (!isRedirect(status()) || location == nullptr) {
            return;
        }
        // The redirect's own body is of no interest; its connection goes with it.
        stream_.reset();
        const Uri next = [&] {
            try {
                return current_.resolve(*location);
            } catch (const Exception& e) {
                // Resolution errors are reworded to name the URL that sent the redirect.
                throw Exception(
                    format("Bad redirect from {}: {}", current_.toString(), e.message()));
            }
        }();
        const std::string text = next.toString();
        if (current_.secure() && !next.secure()) {
            throw Exception(format("Refused the redirect from {} to {}: a download that began "
                                   "over https does not go on over plain http",
                                   current_.toString(), text));
        }
        // The loop check comes before the count check, so a loop is reported as a loop even on the
        // last allowed hop.
        if (std::find(seen.begin(), seen.end(), text) != seen.end()) {
            throw Exception(
                format("Redirect loop: {} redirects back to {}", current_.toString(), text));
        }
        // With maxRedirects at 5, redirects are followed at counts 0 to 4 and the sixth redirect
        // response throws; with 0, the first one does.
        if (redirects == maxRedirects) {
            throw Exception(
                format("Too many redirects (more than {}) from {}", maxRedirects, uri_.toString()));
        }
        seen.push_back(text);
        current_ = next;
        // The next response is parsed from scratch, so no parser state, buffered body or held body
        // error of the old one carries over.
        parser_ = ResponseParser();
        pending_.clear();
        pendingAt_ = 0;
        bodyError_.clear();
    }
}

void HttpGet::connect() {
    // Refused before any connection is made, also when https is reached through a redirect.
    if (current_.secure() && !net::tlsSupported()) {
        throw Exception(format("Cannot fetch {}: this build speaks plain http only, not https",
                               current_.toString()));
    }
    const Destination destination{current_.secure(), current_.host(), current_.port(),
                                  current_.toString()};
    // The route is chosen again on each hop, because a redirect may change the destination.
    route_ = proxies_->route(destination);
    // Through a proxy to a secure destination, this opens the tunnel first.
    net::Socket socket = connectAlong(route_, destination, timeout_);
    if (current_.secure()) {
        stream_ = net::secure(std::move(socket), current_.host(), timeout_);
    } else {
        stream_ = std::make_unique<net::Socket>(std::move(socket));
    }
}

void HttpGet::sendRequest(bool absolute) {
    // "Connection: close" asks the server to end the connection after this response, so one
    // connection carries one response.
    std::string request = format("GET {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n"
                                 "User-Agent: BrivolaInstaller\r\n",
                                 absolute ? current_.toString() : current_.requestTarget(),
                                 current_.authority());
    // Extra headers follow the fixed ones, in the order extraHeaders_ gives them.
    for (const auto& [name, value] : extraHeaders_) {
        request += format("{}: {}\r\n", name, value);
    }
    request += "\r\n";
    // A GET carries no body, so the blank line ends the request and the whole head is sent in one
    // call.
    stream_->sendAll(request, timeout_);
}

void HttpGet::readHead() {
    try {
        // Stops once the head is complete; any body bytes that came with it are already in
        // pending_.
        while (!parser_.headComplete()) {
            if (!receiveMore()) {
                parser_.finish(); // throws: the head broke off
            }
        }
    } catch (const net::TimeoutError&) {
        throw; // says what it is already
    } catch (const Exception& e) {
        // Other errors are reworded with the URL in front.
        throw Exception(format("Bad response from {}: {}", current_.toString(), e.message()));
    }
}

void HttpGet::checkWindow(std::chrono::steady_clock::time_point now) {
    // For example, with windowSeconds 30 and minBytes 1000, 800 bytes by the window's end throws,
    // while 1200 starts a new window with the count at zero.
    if (now < windowEnd_) {
        return;
    }
    if (windowBytes_ < stall_.minBytes) {
        throw net::TimeoutError(format("The transfer from {} timed out: {} bytes in {} s, "
                                       "fewer than the {} bytes needed",
                                       current_.toString(), windowBytes_, stall_.windowSeconds,
                                       stall_.minBytes));
    }
    windowBytes_ = 0;
    // The next window counts from the moment of the check, not from the old end.
    windowEnd_ = now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(stall_.windowSeconds));
}

std::size_t HttpGet::receiveChecked() {
    if (!stream_) {
        throw Exception(format("The request for {} is not connected", current_.toString()));
    }
    // A window of zero, below zero or NaN turns the rate check off, and the plain time-out governs
    // alone.
    if (!(stall_.windowSeconds > 0)) {
        return stream_->receive(buffer_.get(), receiveSize, timeout_);
    }
    // Never shorter than this, so that a window's last moments do not spin.
    constexpr double shortestWait = 0.01;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        checkWindow(now);
        const double left = std::chrono::duration<double>(windowEnd_ - now).count();
        // A timeout_ of zero or below means no time-out of its own, so the wait runs to the
        // window's end. With timeout_ 60 and 5 s of window left, the wait is 5 s; with 70 s left
        // it is 60 s, and a time-out then belongs to the request.
        const bool untilWindowEnd = !(timeout_ > 0) || left < timeout_;
        const double wait = untilWindowEnd ? std::max(left, shortestWait) : timeout_;
        try {
            const std::size_t got = stream_->receive(buffer_.get(), receiveSize, wait);
            // Every received byte counts toward the current window, head bytes included.
            windowBytes_ += got;
            return got;
        } catch (const net::TimeoutError&) {
            // The request's own time-out ran out; a wait cut short by the window's
            // end goes round to judge the window.
            if (!untilWindowEnd) {
                throw;
            }
        }
    }
}

bool HttpGet::receiveMore() {
    const std::size_t got = receiveChecked();
    // Zero bytes means the peer closed the connection.
    if (got == 0) {
        return false;
    }
    try {
        // The parser appends the body bytes it extracts to pending_; a piece may yield none.
        parser_.feed(std::string_view(buffer_.get(), got), pending_);
    } catch (const Exception& e) {
        // Before the head is complete the fault belongs to the whole response and is thrown at
        // once.
        if (!parser_.headComplete()) {
            throw;
        }
        // A fault in the body belongs to the body, also when it came in with the head:
        // the bytes before it are still read and the read after them fails, however the
        // network happened to split the answer.
        bodyError_ = format("Bad response from {}: {}", current_.toString(), e.message());
    }
    return true;
}

std::size_t HttpGet::read(char* buffer, std::size_t size) {
    // Before open(), or with a zero size, read() returns 0 rather than throwing.
    if (!opened_ || size == 0) {
        return 0;
    }
    // Loops because a received piece may yield no body bytes, and then another receive is needed.
    while (pendingAt_ == pending_.size()) {
        pending_.clear();
        pendingAt_ = 0;
        // A complete parser means the body is done even though the connection is still open;
        // ended_ covers close() and an end already seen.
        if (ended_ || parser_.complete()) {
            return 0;
        }
        // The held body error is thrown only after every byte before it has been handed out.
        if (!bodyError_.empty()) {
            throw Exception(bodyError_);
        }
        if (!receiveMore()) {
            ended_ = true;
            // Throws when the body is shorter than announced or a chunk broke off.
            try {
                parser_.finish();
            } catch (const Exception& e) {
                throw Exception(
                    format("Bad response from {}: {}", current_.toString(), e.message()));
            }
            return 0;
        }
    }
    // At most size bytes go out; the rest stays in pending_ for the next call.
    const std::size_t n = std::min(size, pending_.size() - pendingAt_);
    std::memcpy(buffer, pending_.data() + pendingAt_, n);
    pendingAt_ += n;
    return n;
}

void HttpGet::close() noexcept {
    if (stream_) {
        stream_->close();
    }
    // Later read() calls return 0, since ended_ is set and pending_ is empty.
    ended_ = true;
    pending_.clear();
    pendingAt_ = 0;
}

} // namespace runtime::http
