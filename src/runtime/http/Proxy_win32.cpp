#include "runtime/http/Proxy.h"

#include "runtime/win32/Handle.h"
#include "runtime/win32/WinText.h"

#include <windows.h>

#include <winhttp.h>

#include <atomic>

namespace runtime::http {

namespace {

using win32::narrow;
using win32::widen;

// winhttp.dll is not imported, for the reason bcrypt.dll is not (runtime/win32/Bcrypt.h):
// it is not among the KnownDLLs of Windows 7, so an import would take a copy planted
// beside the program. It comes from the system folder at first use.
struct WinHttp {
    decltype(&WinHttpGetIEProxyConfigForCurrentUser) getIEProxyConfig = nullptr;
    decltype(&WinHttpOpen) open = nullptr;
    decltype(&WinHttpSetTimeouts) setTimeouts = nullptr;
    decltype(&WinHttpGetProxyForUrl) getProxyForUrl = nullptr;
    // For the auto-config script only; lives as long as the process.
    HINTERNET session = nullptr;
};

template <class Function> bool take(HMODULE library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return function != nullptr;
}

// None when the library or a function is missing: then no settings can be read.
const WinHttp* load() {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return nullptr;
    }
    const std::wstring path = std::wstring(folder, length) + L"\\winhttp.dll";
    const HMODULE library = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) {
        return nullptr;
    }
    static WinHttp w;
    if (!take(library, "WinHttpGetIEProxyConfigForCurrentUser", w.getIEProxyConfig) ||
        !take(library, "WinHttpOpen", w.open) ||
        !take(library, "WinHttpSetTimeouts", w.setTimeouts) ||
        !take(library, "WinHttpGetProxyForUrl", w.getProxyForUrl)) {
        return nullptr;
    }
    w.session = w.open(L"BrivolaInstaller", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                       WINHTTP_NO_PROXY_BYPASS, 0);
    if (w.session != nullptr) {
        // Bounds the fetch of a script; detection itself takes what it takes, once.
        constexpr int wait = 10000;
        w.setTimeouts(w.session, wait, wait, wait, wait);
    }
    return &w;
}

const WinHttp* winHttp() {
    static const WinHttp* const loaded = load();
    return loaded;
}

// The texts WinHttp hands over are ours to free with GlobalFree.
struct GlobalTextTraits {
    using value_type = LPWSTR;
    static LPWSTR invalid() noexcept { return nullptr; }
    static void close(LPWSTR text) noexcept { GlobalFree(text); }
};
using GlobalText = win32::Unique<GlobalTextTraits>;

std::string utf8(const GlobalText& text) {
    return text ? narrow(text.get()) : std::string();
}

// Detection that failed once fails again in this process: a network without a proxy
// to discover pays the search for it once, not on every request.
std::atomic<bool> detectionFailed{false};

std::optional<AutoProxyAnswer> ask(const WinHttp& w, const Destination& destination, DWORD flags,
                                   const std::string& autoConfigUrl) {
    const std::wstring script = widen(autoConfigUrl);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    options.dwFlags = flags;
    if (flags & WINHTTP_AUTOPROXY_AUTO_DETECT) {
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.lpszAutoConfigUrl = (flags & WINHTTP_AUTOPROXY_CONFIG_URL) ? script.c_str() : nullptr;
    options.fAutoLogonIfChallenged = FALSE;
    WINHTTP_PROXY_INFO info{};
    if (!w.getProxyForUrl(w.session, widen(destination.url).c_str(), &options, &info)) {
        return std::nullopt;
    }
    const GlobalText proxies(info.lpszProxy);
    const GlobalText bypass(info.lpszProxyBypass);
    AutoProxyAnswer answer;
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
        answer.proxies = utf8(proxies);
        answer.bypass = utf8(bypass);
    }
    return answer;
}

std::optional<AutoProxyAnswer> autoProxy(const WinHttp& w, const Destination& destination,
                                         bool detect, const std::string& autoConfigUrl) {
    if (w.session == nullptr) {
        return std::nullopt;
    }
    // Detection first, then the script, as the system's own clients do.
    if (detect && !detectionFailed) {
        if (auto answer = ask(w, destination, WINHTTP_AUTOPROXY_AUTO_DETECT, {})) {
            return answer;
        }
        detectionFailed = true;
    }
    if (!autoConfigUrl.empty()) {
        return ask(w, destination, WINHTTP_AUTOPROXY_CONFIG_URL, autoConfigUrl);
    }
    return std::nullopt;
}

class SystemProxies : public ProxyResolver {
public:
    Route route(const Destination& destination) const override {
        const WinHttp* w = winHttp();
        if (w == nullptr) {
            return Route{std::nullopt, "the proxy settings cannot be read: no winhttp.dll"};
        }
        return chooseRoute(userProxySettings(), destination,
                           [w](const Destination& d, bool detect, const std::string& url) {
                               return autoProxy(*w, d, detect, url);
                           });
    }
};

} // namespace

ProxySettings userProxySettings() {
    const WinHttp* w = winHttp();
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (w == nullptr || !w->getIEProxyConfig(&config)) {
        return {}; // a user who never had settings
    }
    const GlobalText autoConfigUrl(config.lpszAutoConfigUrl);
    const GlobalText proxies(config.lpszProxy);
    const GlobalText bypass(config.lpszProxyBypass);
    ProxySettings settings;
    settings.autoDetect = config.fAutoDetect != FALSE;
    settings.autoConfigUrl = utf8(autoConfigUrl);
    settings.proxies = utf8(proxies);
    settings.bypass = utf8(bypass);
    return settings;
}

const ProxyResolver& systemProxies() {
    static const SystemProxies proxies;
    return proxies;
}

} // namespace runtime::http
