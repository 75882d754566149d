/*
 * Answers whether a host name can be resolved, through the one process-wide HostResolver that
 * systemResolver hands out. resolves skips the lookup for text that isIPv4Text accepts. Otherwise
 * it starts Winsock and asks GetAddrInfoW for any address family with stream sockets. A found
 * address gives true, the codes noAddress lists give false, and any other failure throws
 * SystemError carrying the code.
 */
#include "runtime/net/Resolver.h"

#include "runtime/Exception.h"
#include "runtime/Format.h"
#include "runtime/win32/SystemError.h"
#include "runtime/win32/WinText.h"

#include <mutex>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace runtime::net {

namespace {

// Started once, kept to the end of the process (as the sockets do).
void startWinsock() {
    static std::once_flag once;
    // Static, so every later call sees the first start's outcome: after a failed WSAStartup each
    // call throws again without retrying.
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

// Lookup codes counted as "this name has no address" rather than as a failure; WSATRY_AGAIN is
// among them, so a temporary failure also answers false.
bool noAddress(int code) {
    switch (code) {
    case WSAHOST_NOT_FOUND:
    case WSATRY_AGAIN:
    case WSANO_RECOVERY:
    case WSANO_DATA:
        return true;
    default:
        return false;
    }
}

class SystemResolver : public HostResolver {
public:
    bool resolves(const std::string& host) const override {
        if (isIPv4Text(host)) {
            return true;
        }
        startWinsock();
        ADDRINFOW hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        ADDRINFOW* found = nullptr;
        const std::wstring name = win32::widen(host);
        const int code = ::GetAddrInfoW(name.c_str(), nullptr, &hints, &found);
        // Only success matters here, so the result list is freed at once.
        if (code == 0) {
            ::FreeAddrInfoW(found);
            return true;
        }
        if (noAddress(code)) {
            return false;
        }
        throw win32::SystemError("Cannot resolve the host name " + host, "GetAddrInfoW",
                                 static_cast<std::uint32_t>(code));
    }
};

} // namespace

const HostResolver& systemResolver() {
    // Built on the first call (thread-safe for a function-local static) and the same object on
    // every call after.
    static const SystemResolver resolver;
    return resolver;
}

} // namespace runtime::net
