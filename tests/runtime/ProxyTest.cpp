// The route choice from proxy settings: the proxy lists, the exceptions, the order of
// the settings, and the request forms. Nothing here touches the network.
#include "runtime/http/Proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using runtime::http::AutoProxyAnswer;
using runtime::http::bypassed;
using runtime::http::chooseRoute;
using runtime::http::connectRequest;
using runtime::http::Destination;
using runtime::http::proxyFor;
using runtime::http::ProxyServer;
using runtime::http::ProxySettings;
using runtime::http::Route;
using testing::HasSubstr;

// The URL always spells out the port, even the default 80, so failure messages show exactly the
// port the case used.
Destination http(const std::string& host, std::uint16_t port = 80) {
    return Destination{false, host, port, "http://" + host + ":" + std::to_string(port) + "/f"};
}

Destination https(const std::string& host, std::uint16_t port = 443) {
    return Destination{true, host, port, "https://" + host + ":" + std::to_string(port) + "/f"};
}

// Turns a route into comparable text: "straight" when there is no proxy, otherwise the proxy's
// host:port.
std::string shown(const std::optional<ProxyServer>& proxy) {
    return proxy ? proxy->text() : "straight";
}

TEST(ProxyList, PicksTheEntryForTheSchemeElseOneForAll) {
    struct Case {
        const char* list;
        const char* forHttp;
        const char* forHttps;
    };
    const Case cases[] = {
        {"", "straight", "straight"},
        {"proxy:3128", "proxy:3128", "proxy:3128"},
        {"proxy", "proxy:80", "proxy:80"},
        {"http://Proxy.Corp:8080/", "Proxy.Corp:8080", "Proxy.Corp:8080"},
        {"http=web:80;https=secure:443", "web:80", "secure:443"},
        {"HTTPS=secure:443 http=web:81", "web:81", "secure:443"},
        // An entry for the scheme wins over one for all, wherever it stands.
        {"all:1;https=secure:2", "all:1", "secure:2"},
        {"ftp=f:21;socks=s:1080", "straight", "straight"},
        {"socks=s:1080;fallback:8080", "fallback:8080", "fallback:8080"},
        // Unreadable entries are passed over.
        {"http=bad:port;http=good:1", "good:1", "straight"},
        {"https://tls-proxy:443;plain:8080", "plain:8080", "plain:8080"},
        {"host:0;host:65536;host:99999999;ok:65535", "ok:65535", "ok:65535"},
        {";;  ;proxy:1;", "proxy:1", "proxy:1"},
        {"http=;https=", "straight", "straight"},
    };
    for (const Case& c : cases) {
        // Each list is checked for both schemes, since one list can name different proxies for
        // each.
        EXPECT_EQ(shown(proxyFor(c.list, false)), c.forHttp) << c.list;
        EXPECT_EQ(shown(proxyFor(c.list, true)), c.forHttps) << c.list;
    }
}

// Under bypassed: "<local>" matches only host names without a dot, in any letter case. "*" matches
// any run of characters. A leading "." or "*." requires at least one label before the domain. A
// plain name matches only itself. An entry without a port matches any port, while one with a port
// matches only that port. A scheme prefix limits the entry to that scheme. Unknown tokens such as
// "<-loopback>" match nothing.
TEST(ProxyBypass, MatchesTheWaysWindowsWritesExceptions) {
    struct Case {
        const char* bypass;
        Destination destination;
        bool bypassed;
    };
    const Case cases[] = {
        {"", http("intranet"), false},
        {"<local>", http("intranet"), true},
        {"<LOCAL>", http("localhost"), true},
        {"<local>", http("127.0.0.1"), false}, // has dots: not a local name
        {"<local>", http("www.example.com"), false},
        {"*.example.com", http("www.example.com"), true},
        {"*.example.com", http("WWW.EXAMPLE.COM"), true},
        {"*.example.com", http("example.com"), false},
        {"*.example.com", http("www.example.com.evil.test"), false},
        {".example.com", http("a.b.example.com"), true},
        {"example.com", http("example.com"), true},
        {"example.com", http("www.example.com"), false},
        {"10.*", http("10.1.2.3"), true},
        {"10.*", http("110.1.2.3"), false},
        {"192.168.*.1", http("192.168.77.1"), true},
        {"*internal*", http("my-internal-host"), true},
        {"127.0.0.1", http("127.0.0.1", 8080), true},
        {"127.0.0.1:8080", http("127.0.0.1", 8080), true},
        {"127.0.0.1:8080", http("127.0.0.1", 8081), false},
        {"https://secure.test", https("secure.test"), true},
        {"https://secure.test", http("secure.test"), false},
        {"http://*.test:80", http("a.test"), true},
        {"<-loopback>", http("localhost"), false},
        {"a.test; b.test  c.test;;", http("c.test"), true},
        {"*", http("anything.at.all"), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bypassed(c.bypass, c.destination), c.bypassed)
            << "\"" << c.bypass << "\" for " << c.destination.url;
    }
}

// What the automatic part was asked, and what it answered.
struct AutoCall {
    bool detect;
    std::string url;
};

// The order of the cases shows the order chooseRoute follows. Automatic detection or a script
// comes first. An answer with a proxy list uses that list and the answer's own exceptions. An
// empty answer means go straight. No answer at all (nullopt) falls back to the fixed list and its
// exceptions. route.why names which setting decided.
TEST(ProxyRoute, SettingsAreTakenInTheSystemsOrder) {
    struct Case {
        const char* name;
        ProxySettings settings;
        std::optional<AutoProxyAnswer> autoAnswer;
        Destination destination;
        const char* route;
        const char* whyPart;
    };
    const ProxySettings fixed{false, "", "fixed:3128", "<local>;*.corp"};
    const ProxySettings pac{false, "http://wpad/proxy.pac", "fixed:3128", ""};
    const ProxySettings detect{true, "", "", ""};
    // An AutoProxyAnswer holds a proxy list, then exceptions; an AutoProxyAnswer{} with neither is
    // the script saying straight.
    const AutoProxyAnswer viaScript{"script:8080", ""};
    const Case cases[] = {
        {"nothing set", {}, std::nullopt, http("far.test"), "straight", ""},
        {"a fixed proxy", fixed, std::nullopt, http("far.test"), "fixed:3128", "the fixed proxy"},
        {"a fixed proxy for https", fixed, std::nullopt, https("far.test"), "fixed:3128",
         "the fixed proxy"},
        {"a local name is an exception", fixed, std::nullopt, http("intranet"), "straight",
         "exception to the fixed proxy"},
        {"a listed domain is an exception", fixed, std::nullopt, http("wiki.corp"), "straight",
         "exception"},
        {"no entry for the scheme",
         {false, "", "http=web:80", ""},
         std::nullopt,
         https("far.test"),
         "straight",
         "names none for https"},
        {"the script's answer first", pac, viaScript, http("far.test"), "script:8080",
         "the auto-config script http://wpad/proxy.pac"},
        {"the script says straight", pac, AutoProxyAnswer{}, http("far.test"), "straight",
         "which says straight"},
        {"the script's own exceptions", pac, AutoProxyAnswer{"script:8080", "*.test"},
         http("far.test"), "straight", "an exception named by"},
        {"no script answer: the fixed proxy", pac, std::nullopt, http("far.test"), "fixed:3128",
         "the fixed proxy"},
        {"detection found a proxy", detect, viaScript, http("far.test"), "script:8080",
         "automatic proxy detection"},
        {"detection found nothing", detect, std::nullopt, http("far.test"), "straight", ""},
    };
    for (const Case& c : cases) {
        std::vector<AutoCall> calls;
        const Route route =
            chooseRoute(c.settings, c.destination,
                        [&](const Destination& d, bool detectNow, const std::string& url) {
                            EXPECT_EQ(d.url, c.destination.url) << c.name;
                            calls.push_back({detectNow, url});
                            return c.autoAnswer;
                        });
        EXPECT_EQ(shown(route.proxy), c.route) << c.name;
        EXPECT_THAT(route.why, HasSubstr(c.whyPart)) << c.name;
        // The callback must run exactly once when either automatic setting is on, and never when
        // both are off. The flag and URL it receives are the settings' own.
        if (c.settings.autoDetect || !c.settings.autoConfigUrl.empty()) {
            ASSERT_EQ(calls.size(), 1u) << c.name;
            EXPECT_EQ(calls[0].detect, c.settings.autoDetect) << c.name;
            EXPECT_EQ(calls[0].url, c.settings.autoConfigUrl) << c.name;
        } else {
            EXPECT_TRUE(calls.empty()) << c.name << ": nothing automatic is set";
        }
    }
}

// The port appears on the CONNECT line and in Host even when it is the https default 443.
TEST(ProxyRequest, ConnectNamesTheServerAndPortOnItsLineAndInHost) {
    EXPECT_EQ(connectRequest("downloads.example.com", 443),
              "CONNECT downloads.example.com:443 HTTP/1.1\r\n"
              "Host: downloads.example.com:443\r\n"
              "User-Agent: BrivolaInstaller\r\n\r\n");
}

TEST(ProxyRequest, OnlyPlainRequestsThroughAProxyNameTheWholeUrl) {
    const Route straight{};
    const Route proxied{ProxyServer{"proxy", 3128}, "the fixed proxy"};
    // absoluteForm is written unqualified; argument-dependent lookup finds it through Route's
    // namespace.
    EXPECT_FALSE(absoluteForm(straight, http("a.test")));
    EXPECT_FALSE(absoluteForm(straight, https("a.test")));
    EXPECT_TRUE(absoluteForm(proxied, http("a.test")));
    // Only plain http through a proxy uses the absolute URL. https through a proxy travels inside
    // a tunnel and is sent in origin form, as it would be sent straight to the server.
    EXPECT_FALSE(absoluteForm(proxied, https("a.test"))) << "inside the tunnel: as to the server";
}

TEST(ProxyRequest, TheLoginErrorSaysSoAndNamesProxyUrlAndScheme) {
    // The scheme in the message is the first word of the Proxy-Authenticate value; its realm is
    // not required.
    const auto error = runtime::http::proxyLoginError(ProxyServer{"proxy.corp", 8080},
                                                      "http://a.test/f", "Basic realm=\"corp\"");
    EXPECT_EQ(error.status(), 407);
    EXPECT_THAT(error.message(), HasSubstr("The proxy proxy.corp:8080 wants a login"));
    EXPECT_THAT(error.message(), HasSubstr("http://a.test/f"));
    EXPECT_THAT(error.message(), HasSubstr("scheme Basic"));
}

} // namespace
