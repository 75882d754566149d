// The library search of the process, limited as the program limits it first thing: a
// library named without a folder no longer comes from the current folder, while the
// system's own libraries, COM and the common controls still load. One process per test.
#include "installer/LibrarySearch.h"

#include "support/win32/TestPaths.h"

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

namespace {

class PlantedLibraries : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        folder_ = std::wstring(temp) + L"planted-" + std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr) ||
                    GetLastError() == ERROR_ALREADY_EXISTS);
        const std::wstring source =
            runtime::win32::widen(testing_support::wineVisible(FAKE_FINBOX_DLL));
        for (const wchar_t* name : {kBefore, kAfter}) {
            ASSERT_TRUE(CopyFileW(source.c_str(), (folder_ + L"\\" + name).c_str(), FALSE))
                << GetLastError();
        }
        GetCurrentDirectoryW(MAX_PATH, previous_);
        // Where the current folder is searched, a library there is found by name.
        ASSERT_TRUE(SetCurrentDirectoryW(folder_.c_str()));
    }
    void TearDown() override {
        SetCurrentDirectoryW(previous_);
        for (const wchar_t* name : {kBefore, kAfter}) {
            DeleteFileW((folder_ + L"\\" + name).c_str());
        }
        RemoveDirectoryW(folder_.c_str());
    }

    static constexpr const wchar_t* kBefore = L"planted_before.dll";
    static constexpr const wchar_t* kAfter = L"planted_after.dll";
    std::wstring folder_;
    wchar_t previous_[MAX_PATH] = {};
};

TEST_F(PlantedLibraries, NamesAloneComeFromTheSystemFolderOnly) {
    const HMODULE before = LoadLibraryW(kBefore);
    ASSERT_NE(before, nullptr) << "the current folder is not searched here to begin with";
    FreeLibrary(before);

    EXPECT_EQ(installer::restrictLibrarySearch(), "");

    EXPECT_EQ(LoadLibraryW(kAfter), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // By its full path it loads, as the player library does.
    const HMODULE full = LoadLibraryW((folder_ + L"\\" + kAfter).c_str());
    EXPECT_NE(full, nullptr) << GetLastError();
    if (full != nullptr) {
        FreeLibrary(full);
    }

    for (const wchar_t* name : {L"comctl32.dll", L"shell32.dll", L"ole32.dll", L"oleaut32.dll",
                                L"dbghelp.dll", L"winhttp.dll", L"ws2_32.dll"}) {
        const HMODULE system = LoadLibraryW(name);
        EXPECT_NE(system, nullptr) << GetLastError();
        if (system != nullptr) {
            FreeLibrary(system);
        }
    }
    INITCOMMONCONTROLSEX controls{static_cast<DWORD>(sizeof(INITCOMMONCONTROLSEX)),
                                  ICC_PROGRESS_CLASS};
    EXPECT_TRUE(InitCommonControlsEx(&controls));
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    IShellLinkW* link = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               reinterpret_cast<void**>(&link)),
              S_OK);
    if (link != nullptr) {
        link->Release();
    }
    wchar_t appData[MAX_PATH] = {};
    EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, appData, CSIDL_APPDATA, TRUE));
    CoUninitialize();
}

} // namespace
