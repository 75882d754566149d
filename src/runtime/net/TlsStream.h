// TLS for the HTTP client: a connected socket made into a secure stream.
//
// On Windows this is the system's own TLS (Schannel), and the server's certificate is
// checked by the system against its trusted authorities and the host name; there is no
// TLS of our own. The host build has none at all: it speaks plain HTTP only, and
// secure() throws saying so.
#pragma once

#include "runtime/Exception.h"
#include "runtime/net/Socket.h"
#include "runtime/net/Stream.h"

#include <memory>
#include <string>

namespace runtime::net {

// The server's certificate was refused (unknown authority, another host's name,
// expired, revoked). Not a passing fault: trying again gives the same answer.
class CertificateError : public Exception {
public:
    using Exception::Exception;
};

// Whether this build can secure a stream at all.
bool tlsSupported() noexcept;

// Runs the TLS handshake over `socket` (connected to `host`, directly or through a
// proxy's tunnel) and checks the server's certificate for `host`. `timeoutSeconds`
// bounds each wait for the server. Throws CertificateError for a refused certificate,
// runtime::Exception for any other failure (TimeoutError when the server stops
// answering); the socket is closed then. The stream owns the socket.
std::unique_ptr<Stream> secure(Socket socket, const std::string& host, double timeoutSeconds);

} // namespace runtime::net
