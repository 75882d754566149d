/*
 * Winsock side of Socket. Winsock is started once per process before the first lookup. connect
 * resolves with getaddrinfo for IPv4 TCP and opens each candidate through openSocket. Each socket
 * is made non-blocking, and waits go through select in waitFor. sendAll and receive cap each call
 * at 1 MiB because Winsock takes int lengths. Errors are worded by win32::describeSystemError with
 * the name of the failing call. close puts back the Winsock last error.
 */
#include "runtime/net/Socket.h"

#include "runtime/Exception.h"
#include "runtime/Format.h"
#include "runtime/win32/SystemError.h"

#include <mutex>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace runtime::net {

namespace {

// Winsock must be started once per process before the first call; it stays started
// until the process ends, so there is no matching WSACleanup.
void startWinsock() {
    static std::once_flag once;
    // Static, so a failed start is thrown again on every later call rather than retried.
    static int result = 0;
    std::call_once(once, [] {
        WSADATA data{};
        result = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (result != 0) {
        throw win32::SystemError("Cannot start Winsock", "WSAStartup",
                                 static_cast<std::uint32_t>(result));
    }
}

std::string systemError(const char* call, int code) {
    return win32::describeSystemError(call, static_cast<std::uint32_t>(code));
}

#ifndef WSA_FLAG_NO_HANDLE_INHERIT
// Defined here for SDK headers that lack the flag.
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif

// A socket as socket() makes it, but never inheritable: a child started while a
// download runs (the product installer inherits handles) must not hold the
// connection. Windows before 7 SP1 refuses the flag; there the handle is changed.
SOCKET openSocket(const addrinfo& address) {
    SOCKET s = ::WSASocketW(address.ai_family, address.ai_socktype, address.ai_protocol, nullptr, 0,
                            WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    // WSAEINVAL is read as the flag being refused: the socket is opened again without it, and the
    // handle is then made non-inheritable.
    if (s == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL) {
        s = ::WSASocketW(address.ai_family, address.ai_socktype, address.ai_protocol, nullptr, 0,
                         WSA_FLAG_OVERLAPPED);
        if (s != INVALID_SOCKET &&
            !SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0)) {
            // The reason is taken before closesocket can overwrite it, then stored as the Winsock
            // last error, so the caller's WSAGetLastError reports why the handle could not be
            // changed.
            const DWORD error = GetLastError();
            ::closesocket(s);
            ::WSASetLastError(static_cast<int>(error));
            return INVALID_SOCKET;
        }
    }
    return s;
}

// Waits until `s` is readable (or writable, or connected). Returns false when the time
// ran out. A failed connect shows up in the exception set.
bool waitFor(SOCKET s, bool forWriting, double timeoutSeconds) {
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval limit{};
    timeval* limitOrNone = nullptr;
    if (timeoutSeconds > 0) {
        // Capped at 2e6 s and split into whole seconds and microseconds; for example, 2.5 s gives
        // tv_sec 2 and tv_usec 500000. A limit that is not positive leaves the pointer null, so
        // select waits without a limit.
        const double capped = timeoutSeconds > 2e6 ? 2e6 : timeoutSeconds;
        limit.tv_sec = static_cast<long>(capped);
        limit.tv_usec = static_cast<long>((capped - static_cast<double>(limit.tv_sec)) * 1e6);
        limitOrNone = &limit;
    }
    // Winsock ignores the first argument. The socket is watched for reading or writing, and always
    // in the failure set.
    const int count = ::select(0, forWriting ? nullptr : &ready, forWriting ? &ready : nullptr,
                               &failed, limitOrNone);
    if (count == SOCKET_ERROR) {
        throw Exception(
            format("Waiting on a socket failed: {}", systemError("select", ::WSAGetLastError())));
    }
    // A count above zero may come from the failure set; the caller then learns the result from
    // SO_ERROR or from the retried call.
    return count > 0;
}

} // namespace

Socket Socket::connect(const std::string& host, std::uint16_t port, double timeoutSeconds) {
    // Winsock must be started before getaddrinfo.
    startWinsock();
    const std::string peer = format("{}:{}", host, port);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = format("{}", port);
    if (const int code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); code != 0) {
        throw Exception(
            format("Cannot resolve the host name {}: {}", host, systemError("getaddrinfo", code)));
    }
    std::string lastError = "no address";
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        const SOCKET s = openSocket(*address);
        // Wrapped before the check so a continue closes it. INVALID_SOCKET converts to
        // invalidHandle, so a failed open closes nothing.
        Socket connection(static_cast<std::intptr_t>(s), peer);
        if (s == INVALID_SOCKET) {
            lastError = systemError("socket", ::WSAGetLastError());
            continue;
        }
        // Non-blocking from here on: connect and every read wait in select, with the limit.
        u_long nonBlocking = 1;
        if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
            lastError = systemError("ioctlsocket", ::WSAGetLastError());
            continue;
        }
        // Winsock reports a connect still in progress as WSAEWOULDBLOCK rather than EINPROGRESS.
        if (::connect(s, address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0) {
            const int code = ::WSAGetLastError();
            if (code != WSAEWOULDBLOCK) {
                lastError = systemError("connect", code);
                continue;
            }
            if (!waitFor(s, true, timeoutSeconds)) {
                lastError = format("timed out after {} s", timeoutSeconds);
                continue;
            }
            int error = 0;
            int length = sizeof error;
            if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) !=
                0) {
                error = ::WSAGetLastError();
            }
            if (error != 0) {
                lastError = systemError("connect", error);
                continue;
            }
        }
        ::freeaddrinfo(found);
        return connection;
    }
    ::freeaddrinfo(found);
    throw Exception(format("Cannot connect to {}: {}", peer, lastError));
}

void Socket::sendAll(std::string_view bytes, double timeoutSeconds) {
    const SOCKET s = static_cast<SOCKET>(handle_);
    while (!bytes.empty()) {
        // send takes an int length; larger pieces go in turns.
        const int piece = bytes.size() > 1 << 20 ? 1 << 20 : static_cast<int>(bytes.size());
        // A partial send drops what went and loops; for example, 3 MiB leaves as three calls of
        // 1048576 bytes, or more if some are partial.
        const int sent = ::send(s, bytes.data(), piece, 0);
        if (sent != SOCKET_ERROR) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        const int code = ::WSAGetLastError();
        if (code != WSAEWOULDBLOCK) {
            throw Exception(format("Sending to {} failed: {}", peer_, systemError("send", code)));
        }
        // A send time-out is a plain Exception, not TimeoutError.
        if (!waitFor(s, true, timeoutSeconds)) {
            throw Exception(format("Sending to {} timed out after {} s", peer_, timeoutSeconds));
        }
    }
}

std::size_t Socket::receive(char* buffer, std::size_t size, double timeoutSeconds) {
    const SOCKET s = static_cast<SOCKET>(handle_);
    // One call returns at most 1 MiB even when `size` is larger; the caller reads again for the
    // rest.
    const int piece = size > 1 << 20 ? 1 << 20 : static_cast<int>(size);
    for (;;) {
        // 0 means the peer closed its side.
        const int got = ::recv(s, buffer, piece, 0);
        if (got != SOCKET_ERROR) {
            return static_cast<std::size_t>(got);
        }
        const int code = ::WSAGetLastError();
        if (code != WSAEWOULDBLOCK) {
            throw Exception(
                format("Receiving from {} failed: {}", peer_, systemError("recv", code)));
        }
        // TimeoutError lets the caller tell an expired wait from a failure.
        if (!waitFor(s, false, timeoutSeconds)) {
            throw TimeoutError(
                format("Receiving from {} timed out after {} s", peer_, timeoutSeconds));
        }
    }
}

void Socket::close() noexcept {
    if (handle_ != invalidHandle) {
        // closesocket can change the Winsock last error, so the caller's value is saved and
        // restored.
        const int saved = ::WSAGetLastError();
        ::closesocket(static_cast<SOCKET>(handle_));
        handle_ = invalidHandle;
        ::WSASetLastError(saved);
    }
}

} // namespace runtime::net
