// The way to a server: straight, or through the HTTP proxy of the user's settings.
//
// Windows keeps a user's proxy settings as four things (what
// WinHttpGetIEProxyConfigForCurrentUser answers): "detect automatically", the address of
// an auto-config (PAC) script, a fixed proxy list and the list of exceptions to it. The
// choice made here from them is portable, so that it is tested on every build; asking
// the system for the settings and running the script are the system's part
// (Proxy_win32.cpp). Other systems have no settings of this kind: there every route is
// direct.
//
// Through a proxy, a plain http request names the whole URL on its request line (the
// absolute form); a secure one goes through a tunnel the proxy opens on CONNECT, over
// which TLS then runs as it would straight to the server. A proxy that wants a login
// (407) is an error: this client does no proxy authentication.
//
// Errors are runtime::Exception (ProxyError for a proxy's refusal). The resolvers are
// thread-safe.
#pragma once

#include "runtime/Exception.h"
#include "runtime/net/Socket.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace runtime::http {

struct ProxyServer {
    std::string host;
    std::uint16_t port = 80;

    // "host:port", for messages and the CONNECT line.
    std::string text() const;
    friend bool operator==(const ProxyServer&, const ProxyServer&) = default;
};

// What the route choice needs to know of a request.
struct Destination {
    bool secure = false; // https: through a proxy, a tunnel
    std::string host;
    std::uint16_t port = 80;
    std::string url; // the whole URL, which an auto-config script is asked about
};

struct Route {
    std::optional<ProxyServer> proxy; // none: straight to the server
    // Which setting made the choice, for the log ("the fixed proxy", "an exception to
    // the fixed proxy", ...); empty when no proxy is set at all.
    std::string why;
};

// The user's proxy settings, as Windows answers them.
struct ProxySettings {
    bool autoDetect = false;
    std::string autoConfigUrl;
    // "host:port", or entries for each scheme: "http=host:port;https=host:port".
    std::string proxies;
    // Exceptions to the fixed proxy: "<local>;*.example.com;10.*".
    std::string bypass;
};

// What an auto-config script (or automatic detection) answered for one URL: a proxy
// list in the form of ProxySettings::proxies (empty: straight), and exceptions.
struct AutoProxyAnswer {
    std::string proxies;
    std::string bypass;
};

// Runs automatic detection and/or the auto-config script for `destination`; none when
// neither finds an answer (no script, it cannot be fetched or fails). `detect` says
// whether detection may be tried.
using AutoProxy = std::function<std::optional<AutoProxyAnswer>(
    const Destination& destination, bool detect, const std::string& autoConfigUrl)>;

// The proxy that `list` names for a request of the kind `secure` says: the entry for
// its scheme ("http=", "https="), else an entry without a scheme; none when the list
// has neither (entries for other schemes, such as "socks=", are not ours). Entries are
// separated by ';' or white space, may carry "http://" before the host, and take port
// 80 when they name none. An entry that cannot be read is skipped.
std::optional<ProxyServer> proxyFor(std::string_view list, bool secure);

// Whether `destination` is among the exceptions of `bypass` (entries separated by ';'
// or white space): "<local>" stands for every host name without a dot; other entries
// are [scheme://]host[:port], the host a pattern in which '*' stands for any run of
// characters and a leading '.' for "*."; compared without regard to case. An entry
// with a scheme or a port holds only for that scheme or port.
bool bypassed(std::string_view bypass, const Destination& destination);

// The route for `destination` from `settings`: automatic detection or the auto-config
// script first (when either is set), through `autoProxy`; when that has no answer, or
// neither is set, the fixed proxy unless the destination is an exception; otherwise
// straight.
Route chooseRoute(const ProxySettings& settings, const Destination& destination,
                  const AutoProxy& autoProxy);

// A proxy's refusal: its answer to a CONNECT other than 2xx, or a 407 to any request.
// status() is the proxy's status code.
class ProxyError : public Exception {
public:
    ProxyError(std::string message, int status) : Exception(std::move(message)), status_(status) {}
    int status() const noexcept { return status_; }

private:
    int status_;
};

// The error for a 407 from `proxy` to a request for `url`; `challenge` is its
// Proxy-Authenticate value (may be empty). Says that the proxy wants a login.
ProxyError proxyLoginError(const ProxyServer& proxy, const std::string& url,
                           const std::string& challenge);

// Whether the request line names the whole URL: for plain http through a proxy.
inline bool absoluteForm(const Route& route, const Destination& destination) {
    return route.proxy.has_value() && !destination.secure;
}

// The CONNECT request that asks a proxy for a tunnel to host:port.
std::string connectRequest(const std::string& host, std::uint16_t port);

// Asks the proxy at the other end of `socket` for a tunnel to host:port and reads its
// answer's head. On return the tunnel is open and nothing of it has been read: the
// socket is ready for TLS. Throws ProxyError for an answer other than 2xx (407: the
// proxy wants a login), runtime::Exception for a malformed answer or a broken
// connection, net::TimeoutError when the proxy does not answer in time.
void openTunnel(net::Socket& socket, const ProxyServer& proxy, const std::string& host,
                std::uint16_t port, double timeoutSeconds);

// Connects for `destination` along `route`: to the server, or to the proxy, and for a
// secure destination through a proxy opens the tunnel too (openTunnel). The socket is
// then ready for the request (plain) or for TLS (secure). A proxy that cannot be
// reached fails with a message naming it as the proxy of the system's settings.
net::Socket connectAlong(const Route& route, const Destination& destination, double timeoutSeconds);

// Chooses routes. Implementations are thread-safe.
class ProxyResolver {
public:
    virtual ~ProxyResolver() = default;
    virtual Route route(const Destination& destination) const = 0;
};

// The user's settings as the system keeps them (Windows: WinHttp); none elsewhere, and
// none when they cannot be read.
ProxySettings userProxySettings();

// Every route straight.
const ProxyResolver& directRoutes();

// The user's settings, read for every route (so a change applies to the next request).
// On Windows from WinHttp (winhttp.dll from the system folder, loaded on first use);
// automatic detection that failed once is not tried again in this process. Elsewhere
// directRoutes().
const ProxyResolver& systemProxies();

// Routes from settings given once (tests; auto-config is not run: `autoProxy` answers).
class FixedProxies : public ProxyResolver {
public:
    explicit FixedProxies(ProxySettings settings, AutoProxy autoProxy = {})
        : settings_(std::move(settings)), autoProxy_(std::move(autoProxy)) {}
    Route route(const Destination& destination) const override {
        return chooseRoute(settings_, destination, autoProxy_);
    }

private:
    ProxySettings settings_;
    AutoProxy autoProxy_;
};

} // namespace runtime::http
