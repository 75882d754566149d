// The host build has no TLS: the program it exists to test runs on Windows, where
// the system's TLS is used.
#include "runtime/net/TlsStream.h"

#include "runtime/Format.h"

namespace runtime::net {

bool tlsSupported() noexcept {
    return false;
}

std::unique_ptr<Stream> secure(Socket socket, const std::string& host, double) {
    socket.close();
    throw Exception(format("Cannot connect securely to {}: this build speaks plain HTTP only "
                           "(https needs the Windows build)",
                           host));
}

} // namespace runtime::net
