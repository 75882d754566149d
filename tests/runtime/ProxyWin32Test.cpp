// The user's proxy settings as the system answers them (WinHttp), written the way
// Windows keeps them, in a redirected HKEY_CURRENT_USER.
#include "runtime/http/Proxy.h"

#include "support/win32/RedirectedRegistry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

using runtime::http::Destination;
using runtime::http::ProxySettings;
using runtime::http::Route;
using runtime::http::systemProxies;
using runtime::http::userProxySettings;

// The path is relative to HKEY_CURRENT_USER, which the fixture redirects, so writes go to the
// test's own hive.
const wchar_t* const internetSettings =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The flags of the connection settings.
constexpr DWORD straight = 0x1;
// Each flag is a single bit, so the cases combine them with "|".
constexpr DWORD fixedProxy = 0x2;
constexpr DWORD autoConfig = 0x4;
constexpr DWORD autoDetect = 0x8;

// DefaultConnectionSettings as the Internet Options write it: a version, a change
// counter, the flags, then the proxy list, the exceptions and the script's address,
// each a length and the text; then what detection found last (nothing here).
std::vector<BYTE> connectionSettings(DWORD flags, const std::string& proxies,
                                     const std::string& bypass, const std::string& script) {
    std::vector<BYTE> out;
    // Writes the value least-significant byte first, so dword(1) appends 01 00 00 00.
    const auto dword = [&out](DWORD value) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<BYTE>(value >> (8 * i)));
        }
    };
    // Writes a text as its byte length followed by its bytes, with no terminator; "ab" becomes 02
    // 00 00 00 'a' 'b'.
    const auto text = [&](const std::string& value) {
        dword(static_cast<DWORD>(value.size()));
        out.insert(out.end(), value.begin(), value.end());
    };
    dword(0x46);
    dword(1);
    dword(flags);
    text(proxies);
    text(bypass);
    text(script);
    // Adds 32 zero bytes after the three texts for the detection results, which this helper leaves
    // empty.
    out.resize(out.size() + 32, 0);
    return out;
}

// Each test starts from an empty redirected HKEY_CURRENT_USER. It writes the values the system
// reads itself, then asks for both the raw settings (userProxySettings) and the route the system
// gives (systemProxies).
class SystemProxiesTest : public testing::Test {
protected:
    // Stops a test before any write if the redirection could not be set up.
    void SetUp() override { ASSERT_TRUE(registry_.ok()); }

    static void setString(HKEY key, const wchar_t* name, const std::wstring& value) {
        // REG_SZ sizes are in bytes and include the terminating wide null: (size + 1) *
        // sizeof(wchar_t).
        ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }

    static runtime::win32::UniqueKey create(const std::wstring& path) {
        HKEY key = nullptr;
        // EXPECT is used rather than ASSERT because googletest's fatal assertions need a function
        // returning void; on failure the returned key wraps a null handle.
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        return runtime::win32::UniqueKey(key);
    }

    // The older values alone (what Windows also keeps, beside the connection settings).
    static void writeValues(bool enable, const std::wstring& proxies, const std::wstring& bypass) {
        const auto key = create(internetSettings);
        const DWORD on = enable ? 1 : 0;
        ASSERT_EQ(RegSetValueExW(key.get(), L"ProxyEnable", 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&on), sizeof on),
                  ERROR_SUCCESS);
        setString(key.get(), L"ProxyServer", proxies);
        setString(key.get(), L"ProxyOverride", bypass);
    }

    static void writeConnectionSettings(const std::vector<BYTE>& blob) {
        const auto key = create(std::wstring(internetSettings) + L"\\Connections");
        ASSERT_EQ(RegSetValueExW(key.get(), L"DefaultConnectionSettings", 0, REG_BINARY,
                                 blob.data(), static_cast<DWORD>(blob.size())),
                  ERROR_SUCCESS);
    }

    // Sets the port from the scheme, 443 or 80, so the URL and the Destination agree.
    static Route routeFor(const std::string& url, const std::string& host, bool secure = false) {
        return systemProxies().route(
            Destination{secure, host, secure ? std::uint16_t{443} : std::uint16_t{80}, url});
    }

    testing_support::RedirectedRegistry registry_{L"proxy", {HKEY_CURRENT_USER}};
};

// The exceptions come through the system unchanged: "intranet" skips the proxy through <local>,
// and wiki.corp.test through "*.corp.test". far.test uses the proxy for both schemes.
TEST_F(SystemProxiesTest, AFixedProxyWithExceptionsIsReadAndUsed) {
    writeValues(true, L"127.0.0.1:3128", L"<local>;*.corp.test");
    writeConnectionSettings(
        connectionSettings(straight | fixedProxy, "127.0.0.1:3128", "<local>;*.corp.test", ""));

    const ProxySettings settings = userProxySettings();
    EXPECT_FALSE(settings.autoDetect);
    EXPECT_EQ(settings.autoConfigUrl, "");
    EXPECT_EQ(settings.proxies, "127.0.0.1:3128");
    EXPECT_EQ(settings.bypass, "<local>;*.corp.test");

    for (const bool secure : {false, true}) {
        const Route remote =
            routeFor(secure ? "https://far.test/f" : "http://far.test/f", "far.test", secure);
        ASSERT_TRUE(remote.proxy);
        EXPECT_EQ(remote.proxy->text(), "127.0.0.1:3128");
        EXPECT_EQ(remote.why, "the fixed proxy");
    }
    EXPECT_FALSE(routeFor("http://intranet/f", "intranet").proxy);
    EXPECT_FALSE(routeFor("http://wiki.corp.test/f", "wiki.corp.test").proxy);
}

// The settings lack the fixedProxy bit, so userProxySettings reports no proxies although the
// stored settings still hold the address.
TEST_F(SystemProxiesTest, AProxyTurnedOffIsNotUsedThoughItsAddressIsKept) {
    writeValues(false, L"127.0.0.1:3128", L"");
    writeConnectionSettings(connectionSettings(straight, "127.0.0.1:3128", "", ""));

    EXPECT_EQ(userProxySettings().proxies, "");
    const Route route = routeFor("http://far.test/f", "far.test");
    EXPECT_FALSE(route.proxy) << route.why;
}

TEST_F(SystemProxiesTest, NoSettingsAtAllGoStraight) {
    const ProxySettings settings = userProxySettings();
    EXPECT_EQ(settings.proxies, "");
    EXPECT_EQ(settings.autoConfigUrl, "");
    const Route route = routeFor("http://far.test/f", "far.test");
    EXPECT_FALSE(route.proxy) << route.why;
}

// The script cannot be fetched, so the fixed proxy from the same settings is used, and why names
// only the fixed proxy.
TEST_F(SystemProxiesTest, AnAutoConfigScriptThatCannotBeFetchedFallsBackToTheFixedProxy) {
    // Nothing listens on port 9 of the loopback: the script cannot be had.
    writeConnectionSettings(connectionSettings(straight | fixedProxy | autoConfig, "fixed:3128", "",
                                               "http://127.0.0.1:9/proxy.pac"));

    const ProxySettings settings = userProxySettings();
    EXPECT_EQ(settings.autoConfigUrl, "http://127.0.0.1:9/proxy.pac");
    const Route route = routeFor("http://far.test/f", "far.test");
    ASSERT_TRUE(route.proxy) << route.why;
    EXPECT_EQ(route.proxy->text(), "fixed:3128");
    EXPECT_EQ(route.why, "the fixed proxy");
}

// The older values alone are not what the system reads (measured under Wine 8: it
// reads only the connection settings); with both, the connection settings count.
TEST_F(SystemProxiesTest, TheConnectionSettingsAreWhatCounts) {
    // The two stores name different proxies, so the result shows which one was read.
    writeValues(true, L"values:1", L"");
    writeConnectionSettings(
        connectionSettings(straight | fixedProxy | autoDetect, "blob:2", "", ""));

    const ProxySettings settings = userProxySettings();
    EXPECT_TRUE(settings.autoDetect);
    EXPECT_EQ(settings.proxies, "blob:2");
}

} // namespace
