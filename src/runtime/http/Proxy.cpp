/*
 * Turns the user's proxy settings into a route and connects along it. chooseRoute asks the
 * auto-config callback first and falls back to the fixed list. proxyFor and bypassed split their
 * lists with entries, read proxy entries with server and portNumber, and test each exception with
 * bypassedBy and its wildcard matches. connectAlong then connects straight or to the proxy; for a
 * secure destination, openTunnel sends CONNECT and reads the proxy's head, so TLS can start on the
 * socket. Nothing is shared between calls except the resolver held by directRoutes.
 */
#include "runtime/http/Proxy.h"

#include "runtime/Format.h"
#include "runtime/http/Response.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace runtime::http {

namespace {

// The cast to unsigned char keeps bytes above 127 within the range std::tolower accepts.
char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && lowered(text.substr(0, prefix.size())) == prefix;
}

// The entries of a list separated by ';' or white space, empty ones left out.
std::vector<std::string_view> entries(std::string_view list) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    const auto separator = [](char c) {
        return c == ';' || std::isspace(static_cast<unsigned char>(c));
    };
    // i runs up to size() inclusive so that a last entry with no separator after it is still
    // closed: "a;;b c" gives a, b, c.
    for (std::size_t i = 0; i <= list.size(); ++i) {
        if (i == list.size() || separator(list[i])) {
            if (i > start) {
                out.push_back(list.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return out;
}

// A decimal port 1..65535; 0 when `text` is not one.
std::uint16_t portNumber(std::string_view text) {
    // More than five digits cannot be 65535 or less, and the cap keeps value from overflowing. "0"
    // and "70000" both give 0, which callers take as no port.
    if (text.empty() || text.size() > 5) {
        return 0;
    }
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
}

// "host[:port]" of a proxy entry; none when it is not one.
std::optional<ProxyServer> server(std::string_view text) {
    if (startsWithNoCase(text, "http://")) {
        text.remove_prefix(7);
    } else if (text.find("://") != std::string_view::npos) {
        return std::nullopt; // a proxy spoken to over TLS or SOCKS: not ours
    }
    while (!text.empty() && text.back() == '/') {
        text.remove_suffix(1);
    }
    ProxyServer out;
    // The last colon marks the port. With no colon the port stays 80; a colon followed by a
    // non-number rejects the entry.
    const std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos) {
        out.port = portNumber(text.substr(colon + 1));
        if (out.port == 0) {
            return std::nullopt;
        }
        text = text.substr(0, colon);
    }
    // What is left must be a bare host: a second colon, a path, userinfo or IPv6 brackets reject
    // it.
    if (text.empty() || text.find_first_of(":/@[]") != std::string_view::npos) {
        return std::nullopt;
    }
    out.host = std::string(text);
    return out;
}

// `text` against `pattern`, in which '*' is any run of characters; both lowercase.
bool matches(std::string_view pattern, std::string_view text) {
    // A star first covers nothing; on each later mismatch it takes one more text character and
    // matching resumes after it. "*.corp" against "a.b.corp" ends with the star covering "a.b".
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Stars left at the end match the empty rest: "10.*" matches "10.".
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

bool bypassedBy(std::string_view entry, const Destination& destination) {
    const std::string host = lowered(destination.host);
    std::string rule = lowered(entry);
    // Matches "intranet" but not "intranet.corp".
    if (rule == "<local>") {
        return host.find('.') == std::string::npos;
    }
    // front() is safe here because entries() never yields an empty entry.
    if (rule.front() == '<') {
        return false; // another system's keyword
    }
    if (const std::size_t scheme = rule.find("://"); scheme != std::string::npos) {
        if (rule.substr(0, scheme) != (destination.secure ? "https" : "http")) {
            return false;
        }
        rule.erase(0, scheme + 3);
    }
    // The colon is removed only when a real port follows it; otherwise it stays part of the
    // pattern.
    if (const std::size_t colon = rule.rfind(':'); colon != std::string::npos) {
        const std::uint16_t port = portNumber(std::string_view(rule).substr(colon + 1));
        if (port != 0) {
            if (port != destination.port) {
                return false;
            }
            rule.erase(colon);
        }
    }
    while (!rule.empty() && rule.back() == '/') {
        rule.pop_back();
    }
    // ".example.com" becomes "*.example.com": it matches "a.example.com" but not "example.com".
    if (!rule.empty() && rule.front() == '.') {
        rule.insert(rule.begin(), '*');
    }
    return !rule.empty() && matches(rule, host);
}

// Answers Route{}: no proxy and an empty why.
class DirectRoutes : public ProxyResolver {
public:
    Route route(const Destination&) const override { return Route{}; }
};

} // namespace

std::string ProxyServer::text() const {
    return format("{}:{}", host, port);
}

std::optional<ProxyServer> proxyFor(std::string_view list, bool secure) {
    const std::string_view wanted = secure ? "https" : "http";
    std::optional<ProxyServer> anyScheme;
    for (std::string_view entry : entries(list)) {
        std::string scheme;
        if (const std::size_t equals = entry.find('='); equals != std::string_view::npos) {
            scheme = lowered(entry.substr(0, equals));
            entry.remove_prefix(equals + 1);
        }
        // Entries for other schemes, such as "socks=", are skipped.
        if (!scheme.empty() && scheme != wanted) {
            continue;
        }
        std::optional<ProxyServer> found = server(entry);
        if (!found) {
            continue;
        }
        // A scheme-specific entry wins at once, while only the first entry without a scheme is
        // kept. For a secure request, "p:80;https=s:443" gives s:443.
        if (!scheme.empty()) {
            return found;
        }
        if (!anyScheme) {
            anyScheme = std::move(found);
        }
    }
    return anyScheme;
}

bool bypassed(std::string_view bypass, const Destination& destination) {
    const std::vector<std::string_view> rules = entries(bypass);
    return std::any_of(rules.begin(), rules.end(),
                       [&](std::string_view rule) { return bypassedBy(rule, destination); });
}

Route chooseRoute(const ProxySettings& settings, const Destination& destination,
                  const AutoProxy& autoProxy) {
    // The callback is used only when auto-config is set and a callback is given. If it finds no
    // answer, the fixed list is tried next.
    if ((settings.autoDetect || !settings.autoConfigUrl.empty()) && autoProxy) {
        if (const std::optional<AutoProxyAnswer> answer =
                autoProxy(destination, settings.autoDetect, settings.autoConfigUrl)) {
            const std::string source = settings.autoConfigUrl.empty()
                                           ? std::string("automatic proxy detection")
                                           : "the auto-config script " + settings.autoConfigUrl;
            // The answer's exceptions are checked before its proxies. An answer with an empty
            // proxy list routes straight, and why adds ", which says straight".
            if (bypassed(answer->bypass, destination)) {
                return Route{std::nullopt, "an exception named by " + source};
            }
            std::optional<ProxyServer> proxy = proxyFor(answer->proxies, destination.secure);
            const std::string why = proxy ? source : source + ", which says straight";
            return Route{std::move(proxy), why};
        }
    }
    if (!settings.proxies.empty()) {
        if (bypassed(settings.bypass, destination)) {
            return Route{std::nullopt, "an exception to the fixed proxy"};
        }
        if (std::optional<ProxyServer> proxy = proxyFor(settings.proxies, destination.secure)) {
            return Route{std::move(proxy), "the fixed proxy"};
        }
        // A fixed list with no usable entry for this scheme routes straight and says why.
        return Route{std::nullopt, format("the fixed proxy list names none for {}",
                                          destination.secure ? "https" : "http")};
    }
    return Route{};
}

ProxyError proxyLoginError(const ProxyServer& proxy, const std::string& url,
                           const std::string& challenge) {
    // The scheme is the challenge's first word: "Basic realm=x" gives "Basic". An empty challenge
    // leaves the scheme out of the message.
    const std::string scheme = challenge.substr(0, challenge.find(' '));
    return ProxyError(
        format("The proxy {} wants a login before it lets the request for {} through "
               "(407 Proxy Authentication Required{}); this program cannot log in to a proxy",
               proxy.text(), url, scheme.empty() ? "" : ", scheme " + scheme),
        407);
}

std::string connectRequest(const std::string& host, std::uint16_t port) {
    // The same host:port is named on the request line and in the Host header.
    return format(
        "CONNECT {0}:{1} HTTP/1.1\r\nHost: {0}:{1}\r\nUser-Agent: BrivolaInstaller\r\n\r\n", host,
        port);
}

void openTunnel(net::Socket& socket, const ProxyServer& proxy, const std::string& host,
                std::uint16_t port, double timeoutSeconds) {
    socket.sendAll(connectRequest(host, port), timeoutSeconds);
    // A byte at a time: what follows the head belongs to the tunnel, and the head of
    // such an answer is short.
    ResponseParser parser;
    std::string ignored;
    // The loop stops at the head's end, so `ignored` receives no tunnel bytes.
    while (!parser.headComplete()) {
        char c = 0;
        std::size_t got = 0;
        try {
            got = socket.receive(&c, 1, timeoutSeconds);
        } catch (const net::TimeoutError& e) {
            throw net::TimeoutError(format("The proxy {} did not answer the CONNECT to {}:{}: {}",
                                           proxy.text(), host, port, e.message()));
        }
        if (got == 0) {
            throw Exception(format("The proxy {} closed the connection instead of answering "
                                   "the CONNECT to {}:{}",
                                   proxy.text(), host, port));
        }
        try {
            parser.feed(std::string_view(&c, 1), ignored);
        } catch (const Exception& e) {
            throw Exception(format("Bad answer from the proxy {} to the CONNECT to {}:{}: {}",
                                   proxy.text(), host, port, e.message()));
        }
    }
    const int status = parser.status();
    if (status == 407) {
        const std::string* challenge = parser.headers().find("Proxy-Authenticate");
        throw proxyLoginError(proxy, format("https://{}:{}", host, port),
                              challenge ? *challenge : std::string());
    }
    // Any status outside 200..299 is a refusal; the proxy's own status travels in the ProxyError.
    if (status < 200 || status > 299) {
        throw ProxyError(format("The proxy {} refused the tunnel to {}:{}: {} {}", proxy.text(),
                                host, port, status, parser.reason()),
                         status);
    }
}

net::Socket connectAlong(const Route& route, const Destination& destination,
                         double timeoutSeconds) {
    if (!route.proxy) {
        // Errors from a direct connect pass through unchanged.
        return net::Socket::connect(destination.host, destination.port, timeoutSeconds);
    }
    const ProxyServer& proxy = *route.proxy;
    net::Socket socket;
    const auto text = [&](const Exception& e) {
        return format("The proxy {} ({}) cannot be reached: {}", proxy.text(), route.why,
                      e.message());
    };
    // Connect failures are rewrapped to name the proxy and the setting behind it; a time-out keeps
    // its type.
    try {
        socket = net::Socket::connect(proxy.host, proxy.port, timeoutSeconds);
    } catch (const net::TimeoutError& e) {
        throw net::TimeoutError(text(e));
    } catch (const Exception& e) {
        throw Exception(text(e));
    }
    // Plain http through a proxy opens no tunnel; the request then goes out in absolute form.
    if (destination.secure) {
        openTunnel(socket, proxy, destination.host, destination.port, timeoutSeconds);
    }
    return socket;
}

const ProxyResolver& directRoutes() {
    // A function-local static is built once on first use, and every caller gets the same object.
    static const DirectRoutes routes;
    return routes;
}

} // namespace runtime::http
