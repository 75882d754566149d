// The client through a proxy: the loopback test server plays the proxy (and, for a
// redirect out of the proxy's reach, the server).
#include "runtime/http/Client.h"
#include "runtime/http/Proxy.h"

#include "runtime/Exception.h"
#include "runtime/Format.h"
#include "support/LoopbackServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using runtime::Uri;
using runtime::http::connectAlong;
using runtime::http::Destination;
using runtime::http::FixedProxies;
using runtime::http::HttpGet;
using runtime::http::ProxyError;
using runtime::http::ProxyServer;
using runtime::http::ProxySettings;
using runtime::http::Route;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::TestServer;

// Gives the request line of a recorded head, which is everything before the first CRLF; a head
// with no CRLF makes find return npos, so substr keeps the whole string.
std::string firstLine(const std::string& head) {
    return head.substr(0, head.find("\r\n"));
}

// A fixed proxy on the test server's port, with `bypass` as its exceptions.
FixedProxies proxyAt(const TestServer& proxy, const std::string& bypass = "") {
    // The settings have automatic detection off and no script URL, so only the fixed list is used;
    // a bare host:port entry with no "http=" or "https=" prefix serves both schemes.
    return FixedProxies(
        ProxySettings{false, "", runtime::format("127.0.0.1:{}", proxy.port()), bypass});
}

// Reads the body in 64-byte pieces and stops at the first read that returns 0, which the loop
// takes as the end of the body.
std::string readAll(HttpGet& request) {
    std::string body;
    char piece[64];
    while (const std::size_t got = request.body().read(piece, sizeof piece)) {
        body.append(piece, got);
    }
    return body;
}

// The proxy's answer is registered under the absolute URL, so the test passes only if the client
// sends the whole URL on its request line: scheme, host, the non-default port 8080 and the query,
// with the fragment dropped. The Host header still names the far server and not the proxy.
TEST(ProxyClient, APlainRequestNamesTheWholeUrlToTheProxy) {
    TestServer proxy;
    proxy.start(
        {{"http://far.test:8080/file?x=1", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}});
    const FixedProxies proxies = proxyAt(proxy);
    HttpGet request(Uri::parse("http://far.test:8080/file?x=1#fragment"));
    request.setTimeout(5.0f);
    request.setProxyResolver(proxies);

    request.open();

    EXPECT_EQ(request.status(), 200);
    EXPECT_EQ(readAll(request), "hello");
    // route() tells which way the request went; its proxy is empty for a direct connection.
    ASSERT_TRUE(request.route().proxy);
    EXPECT_EQ(request.route().proxy->port, proxy.port());
    const std::vector<std::string> heads = proxy.requests();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(firstLine(heads[0]), "GET http://far.test:8080/file?x=1 HTTP/1.1");
    EXPECT_THAT(heads[0], HasSubstr("\r\nHost: far.test:8080\r\n"));
}

TEST(ProxyClient, EachRedirectChoosesItsOwnRoute) {
    TestServer origin;
    origin.start({{"/end", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone"}});
    TestServer proxy;
    proxy.start({{"http://far.test/start", "HTTP/1.1 302 Found\r\nLocation: " + origin.url("/end") +
                                               "\r\nContent-Length: 0\r\n\r\n"}});
    // The redirect leads to an exception to the proxy: that request goes straight.
    const FixedProxies proxies = proxyAt(proxy, "<local>;127.0.0.1");
    HttpGet request(Uri::parse("http://far.test/start"));
    request.setTimeout(5.0f);
    request.setProxyResolver(proxies);

    request.open();

    EXPECT_EQ(readAll(request), "done");
    EXPECT_FALSE(request.route().proxy);
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(firstLine(proxy.requests()[0]), "GET http://far.test/start HTTP/1.1");
    ASSERT_EQ(origin.requests().size(), 1u);
    EXPECT_EQ(firstLine(origin.requests()[0]), "GET /end HTTP/1.1");
}

// A 407 that comes from a proxy becomes a ProxyError. Its message names the proxy's address, the
// URL asked for, and the first word of Proxy-Authenticate ("Basic" out of "Basic realm=..."). The
// second half sends the same bytes from an ordinary server and expects a plain status.
TEST(ProxyClient, A407FromTheProxyIsAnErrorThatAsksForALogin) {
    const std::string wantsLogin = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                   "Proxy-Authenticate: Basic realm=\"corp\"\r\n"
                                   "Content-Length: 0\r\n\r\n";
    TestServer proxy;
    proxy.start({{"http://far.test/f", wantsLogin}});
    const FixedProxies proxies = proxyAt(proxy);
    HttpGet request(Uri::parse("http://far.test/f"));
    request.setTimeout(5.0f);
    request.setProxyResolver(proxies);

    try {
        request.open();
        // ADD_FAILURE is used rather than FAIL so that the direct-server half below still runs
        // after this mistake.
        ADD_FAILURE() << "a 407 from the proxy was taken as the answer";
    } catch (const ProxyError& e) {
        EXPECT_EQ(e.status(), 407);
        EXPECT_THAT(e.message(), HasSubstr(runtime::format("The proxy 127.0.0.1:{} wants a login",
                                                           proxy.port())));
        EXPECT_THAT(e.message(), HasSubstr("http://far.test/f"));
        EXPECT_THAT(e.message(), HasSubstr("scheme Basic"));
    }

    // Straight from a server the same status is only an answer.
    TestServer server;
    server.start({{"/f", wantsLogin}});
    HttpGet direct(Uri::parse(server.url("/f")));
    direct.setTimeout(5.0f);
    // directRoutes makes the request skip any proxy, so the 407 arrives as the server's own
    // answer.
    direct.setProxyResolver(runtime::http::directRoutes());
    direct.open();
    EXPECT_EQ(direct.status(), 407);
}

TEST(ProxyClient, AProxyThatCannotBeReachedIsNamedAsTheProxy) {
    // The port is bound inside the inner block and released when the Fd leaves it, so at the time
    // of the request nothing is listening there.
    std::uint16_t port = 0;
    { // A port that was free a moment ago: nothing listens there.
        const testing_support::Fd closed(testing_support::boundSocket(port));
    }
    const FixedProxies proxies(ProxySettings{false, "", runtime::format("127.0.0.1:{}", port), ""});
    HttpGet request(Uri::parse("http://far.test/f"));
    request.setTimeout(5.0f);
    request.setProxyResolver(proxies);

    try {
        request.open();
        ADD_FAILURE() << "connected to nothing";
    } catch (const runtime::Exception& e) {
        // The message starts with the proxy's address and the route's reason ("the fixed proxy"),
        // and the system's error follows the colon.
        EXPECT_THAT(e.message(),
                    StartsWith(runtime::format(
                        "The proxy 127.0.0.1:{} (the fixed proxy) cannot be reached: ", port)));
    }
}

// CONNECT as a step of its own: the tunnel's request, and every kind of answer.
struct TunnelCase {
    // Serves as the test's name, through the generator in INSTANTIATE_TEST_SUITE_P, and as its
    // printed form in PrintTo.
    const char* name;
    // The raw bytes the proxy sends back to the CONNECT; TestServer::hold stands for a proxy that
    // never answers.
    std::string answer;
    int refusal;           // the ProxyError's status; 0: none
    const char* errorPart; // empty: the tunnel opens
};

// googletest calls this to print the parameter in failure messages; otherwise it would dump the
// struct's bytes.
void PrintTo(const TunnelCase& c, std::ostream* out) {
    *out << c.name;
}

class ProxyTunnel : public testing::TestWithParam<TunnelCase> {};

// Runs connectAlong on its own. It must send exactly a CONNECT line, a Host header and a
// User-Agent header. On a 2xx answer it returns the socket positioned just after the answer's
// head. A non-2xx status becomes a ProxyError carrying that status. A close, a malformed answer or
// a timeout becomes a plain runtime::Exception, which leaves refusal at 0.
TEST_P(ProxyTunnel, OpensOnlyOn2xxAndLeavesWhatFollowsUnread) {
    const TunnelCase& c = GetParam();
    TestServer proxy;
    proxy.start({{"far.test:443", c.answer}});
    // Route takes the proxy, then the reason text that error messages quote.
    const Route route{ProxyServer{"127.0.0.1", proxy.port()}, "the fixed proxy"};
    // Destination takes, in order: whether it is secure, the host, the port, and the URL used in
    // messages.
    const Destination destination{true, "far.test", 443, "https://far.test/f"};

    std::string error;
    int refusal = 0;
    runtime::net::Socket socket;
    try {
        // The 2.0 limit is what ends the NeverAnswers case.
        socket = connectAlong(route, destination, 2.0);
    } catch (const ProxyError& e) {
        error = e.message();
        refusal = e.status();
    } catch (const runtime::Exception& e) {
        error = e.message();
    }

    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0], "CONNECT far.test:443 HTTP/1.1\r\nHost: far.test:443\r\n"
                                   "User-Agent: BrivolaInstaller\r\n\r\n");
    EXPECT_EQ(refusal, c.refusal);
    // errorPart is a C string, so an empty one starts with its terminating zero.
    if (*c.errorPart == '\0') {
        EXPECT_EQ(error, "");
        // The proxy's first bytes of the tunnel are still there for TLS to read.
        std::string rest;
        char buffer[64];
        // The loop reads until receive returns 0. Whatever the proxy sent after the blank line
        // must still be unread in the socket, because a TLS handshake would start from those
        // bytes.
        while (const std::size_t got = socket.receive(buffer, sizeof buffer, 2.0)) {
            rest.append(buffer, got);
        }
        EXPECT_EQ(rest, "TUNNEL BYTES");
    } else {
        EXPECT_THAT(error, HasSubstr(c.errorPart));
        // Every failure, whatever its kind, names the proxy's address.
        EXPECT_THAT(error, HasSubstr(runtime::format("127.0.0.1:{}", proxy.port())));
    }
}

// The generator uses each case's name as the test name, so every name must be unique and a valid
// identifier. OldProxyWithHeaders shows that an HTTP/1.0 status line with extra headers still
// opens the tunnel. HeadBrokenOff ends in the middle of the status line.
INSTANTIATE_TEST_SUITE_P(
    Answers, ProxyTunnel,
    testing::Values(
        TunnelCase{"Established", "HTTP/1.1 200 Connection established\r\n\r\nTUNNEL BYTES", 0, ""},
        TunnelCase{"OldProxyWithHeaders",
                   "HTTP/1.0 200 OK\r\nProxy-Agent: old/1.0\r\n\r\nTUNNEL BYTES", 0, ""},
        TunnelCase{"WantsALogin",
                   "HTTP/1.1 407 Proxy Authentication Required\r\n"
                   "Proxy-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n",
                   407, "wants a login"},
        TunnelCase{"Forbidden", "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", 403,
                   "refused the tunnel to far.test:443: 403 Forbidden"},
        TunnelCase{"ServerUnreachable", "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n",
                   502, "502 Bad Gateway"},
        TunnelCase{"ClosedWithoutAnswer", "", 0, "closed the connection instead of answering"},
        TunnelCase{"HeadBrokenOff", "HTTP/1.1 200 Conn", 0, "closed the connection"},
        TunnelCase{"NotHttp", "SSH-2.0-OpenSSH\r\n\r\n", 0, "Bad answer from the proxy"},
        TunnelCase{"NeverAnswers", TestServer::hold, 0, "timed out"}),
    [](const testing::TestParamInfo<TunnelCase>& info) { return info.param.name; });

} // namespace
