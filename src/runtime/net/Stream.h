// A connected byte stream, as the HTTP client uses it: a plain TCP socket, or a TLS
// connection over one. One thread uses a stream at a time; after an error it is in no
// known state and the caller closes it.
#pragma once

#include "runtime/Exception.h"

#include <cstddef>
#include <string_view>

namespace runtime::net {

// A receive that waited its whole time-out without data, told apart from other
// failures so that a caller with a deadline of its own can wait in steps.
class TimeoutError : public Exception {
public:
    using Exception::Exception;
};

class Stream {
public:
    virtual ~Stream() = default;

    // Sends every byte of `bytes`, waiting at most `timeoutSeconds` each time the
    // connection cannot take more. Throws on failure or time-out.
    virtual void sendAll(std::string_view bytes, double timeoutSeconds) = 0;

    // Reads what has arrived, up to `size` bytes, into `buffer`, waiting at most
    // `timeoutSeconds` for the first byte. Returns 0 when the peer has ended the
    // stream. Throws TimeoutError when the time ran out, runtime::Exception on failure.
    virtual std::size_t receive(char* buffer, std::size_t size, double timeoutSeconds) = 0;

    // Closes the connection; safe to call again. Keeps the system's last error.
    virtual void close() noexcept = 0;
};

} // namespace runtime::net
