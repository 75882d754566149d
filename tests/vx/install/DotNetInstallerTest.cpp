// The .NET Framework presence test against the real registry, with
// HKEY_LOCAL_MACHINE redirected to a scratch key of this process for each test.
#include "vx/install/DotNetInstaller.h"

#include "runtime/win32/Handle.h"
#include "support/win32/RedirectedRegistry.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using runtime::win32::UniqueKey;
using vx::install::DotNetInstaller;

// Each test gets its own redirected machine key, set up in SetUp and dropped in TearDown. Helpers
// write values into it through the real registry API, and DetectionTable then asks
// IsDotNetInstalled for one version per case. Because clear() runs before every case, a case sees
// only the keys and values its own setUp lambda wrote, never those of the case before it.
class DotNetRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        // The redirection is kept in an optional so it begins in SetUp and ends in TearDown,
        // bounding it to a single test.
        registry_.emplace(L"dotnet", std::initializer_list<HKEY>{HKEY_LOCAL_MACHINE});
        // A failed ASSERT here ends the test before any case writes keys.
        ASSERT_TRUE(registry_->ok());
    }

    void TearDown() override { registry_.reset(); }

    // Empties the redirected machine key.
    void clear() { ASSERT_TRUE(registry_->clear()); }

    // Creates the key, or opens it if it exists. When creation fails, the failure is recorded and
    // the returned key wraps the null handle the variable started with.
    static UniqueKey key(const std::wstring& path) {
        HKEY k = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        return UniqueKey(k);
    }

    // The key from key(path) is a temporary, held only for this one write.
    static void set(const std::wstring& path, const wchar_t* name, DWORD type, const void* data,
                    DWORD size) {
        ASSERT_EQ(
            RegSetValueExW(key(path).get(), name, 0, type, static_cast<const BYTE*>(data), size),
            ERROR_SUCCESS);
    }
    // Writes a 4-byte REG_DWORD value.
    static void dword(const std::wstring& path, const wchar_t* name, DWORD value) {
        set(path, name, REG_DWORD, &value, sizeof value);
    }
    // The size counts the terminating null: "1" becomes (1 + 1) × 2 = 4 bytes.
    static void text(const std::wstring& path, const wchar_t* name, const std::wstring& value,
                     DWORD type = REG_SZ) {
        set(path, name, type, value.c_str(),
            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }

private:
    std::optional<testing_support::RedirectedRegistry> registry_;
};

// The trailing backslash lets each case append just the version's subkey.
const std::wstring kNdp = L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\";
// Version 1.0 is judged by the value "3705" under this key, not under kNdp.
const std::wstring kV10 = L"SOFTWARE\\Microsoft\\.NETFramework\\policy\\v1.0";

// For 2.0, only a DWORD Install of 1 counts. The value 0, the value 2, the text "1" and an 8-byte
// 1 all read as absent. 3.0 reads InstallSuccess under its Setup subkey. 1.0 needs the exact text,
// as REG_SZ or REG_EXPAND_SZ.
TEST_F(DotNetRegistry, DetectionTable) {
    struct Case {
        const char* what;
        const char* version;
        std::function<void()> setUp;
        bool installed;
    };
    const std::wstring v20 = kNdp + L"v2.0.50727";
    const Case cases[] = {
        {"no key", "2.0", [] {}, false},
        {"key without value", "2.0", [&] { key(v20); }, false},
        {"Install = 1", "2.0", [&] { dword(v20, L"Install", 1); }, true},
        {"Install = 0", "2.0", [&] { dword(v20, L"Install", 0); }, false},
        {"Install = 2", "2.0", [&] { dword(v20, L"Install", 2); }, false},
        {"Install as text", "2.0", [&] { text(v20, L"Install", L"1"); }, false},
        {"Install as 8 bytes", "2.0",
         [&] {
             // This holds the same number as the accepted DWORD, but its type and size differ.
             const unsigned long long one = 1;
             set(v20, L"Install", REG_QWORD, &one, sizeof one);
         },
         false},
        {"1.1", "1.1", [&] { dword(kNdp + L"v1.1.4322", L"Install", 1); }, true},
        {"3.0 reads InstallSuccess", "3.0",
         [&] { dword(kNdp + L"v3.0\\Setup", L"InstallSuccess", 1); }, true},
        {"3.0 ignores Install", "3.0", [&] { dword(kNdp + L"v3.0\\Setup", L"Install", 1); }, false},
        {"3.5", "3.5", [&] { dword(kNdp + L"v3.5", L"Install", 1); }, true},
        {"2.0 is not 3.5", "3.5", [&] { dword(v20, L"Install", 1); }, false},
        {"1.0 exact text", "1.0", [&] { text(kV10, L"3705", L"3321-3705"); }, true},
        {"1.0 expandable text", "1.0", [&] { text(kV10, L"3705", L"3321-3705", REG_EXPAND_SZ); },
         true},
        {"1.0 other text", "1.0", [&] { text(kV10, L"3705", L"3321-3705 "); }, false},
        {"1.0 as number", "1.0", [&] { dword(kV10, L"3705", 1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, values from earlier cases would still be present.
        clear();
        c.setUp();
        EXPECT_EQ(DotNetInstaller::IsDotNetInstalled(c.version), c.installed);
    }
}

} // namespace
