// Shell folders and the registry under Wine. HKEY_LOCAL_MACHINE is redirected to
// a scratch key for each test, so nothing of the prefix is changed.
#include "vx/vxpath.h"

#include "runtime/Exception.h"
#include "support/win32/RedirectedRegistry.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>

namespace {

// Each test sees an empty, redirected HKEY_LOCAL_MACHINE that is undone in TearDown.
class ScratchMachineKey : public ::testing::Test {
protected:
    void SetUp() override {
        // The redirection is named "vxpath" and covers only HKEY_LOCAL_MACHINE.
        registry_.emplace(L"vxpath", std::initializer_list<HKEY>{HKEY_LOCAL_MACHINE});
        ASSERT_TRUE(registry_->ok());
    }
    void TearDown() override { registry_.reset(); }
    // Sets the default value of the InstallPath key to `size` raw bytes of `type`, creating the
    // key when it is missing.
    void setInstallPath(DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                                  L"SOFTWARE\\Python\\PythonCore\\2.5\\InstallPath", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, nullptr, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    std::optional<testing_support::RedirectedRegistry> registry_;
};

TEST(VxPathWin32, SpecialFoldersAreNormalised) {
    const std::string data = vx::vxpath::GetCommonDataDirectory();
    // Paths come back with forward slashes and no trailing separator.
    EXPECT_EQ(data, "C:/ProgramData/vxi");
    EXPECT_EQ(vx::vxpath::GetAppDirectory("Brivola"), "C:/ProgramData/vxi/Brivola");
    EXPECT_EQ(vx::vxpath::GetSystemFolder(), "C:/windows/system32");
    EXPECT_EQ(vx::vxpath::GetFlashTrustDirectory(),
              "C:/windows/system32/Macromed/Flash/FlashPlayerTrust");
    // The user's roaming data folder: C:/users/NAME/AppData/Roaming in a Wine prefix.
    const std::string user = vx::vxpath::GetUserFlashTrustDirectory();
    const std::string suffix =
        "/AppData/Roaming/Macromedia/Flash Player/#Security/FlashPlayerTrust";
    // The user name differs between prefixes, so only the start and the end of the path are
    // checked.
    EXPECT_EQ(user.rfind("C:/users/", 0), 0u) << user;
    ASSERT_GT(user.size(), suffix.size());
    EXPECT_EQ(user.substr(user.size() - suffix.size()), suffix);
}

TEST_F(ScratchMachineKey, PythonFromTheRegistry) {
    const wchar_t folder[] = L"C:\\Python25\\";
    // The size includes the terminating null; the trailing backslash is dropped before pythonw.exe
    // is added.
    setInstallPath(REG_SZ, folder, sizeof(folder));
    EXPECT_EQ(vx::vxpath::GetPythonExe(), "C:/Python25/pythonw.exe");

    const wchar_t expand[] = L"%SystemDrive%\\Py\\.\\25";
    setInstallPath(REG_EXPAND_SZ, expand, sizeof(expand));
    // A "." part is removed, but the variable is left as it stands.
    EXPECT_EQ(vx::vxpath::GetPythonExe(), "%SystemDrive%/Py/25/pythonw.exe"); // not expanded

    // With no terminating null, all four characters are still read, giving C:/P.
    const wchar_t unterminated[] = {L'C', L':', L'\\', L'P'};
    setInstallPath(REG_SZ, unterminated, sizeof(unterminated));
    EXPECT_EQ(vx::vxpath::GetPythonExe(), "C:/P/pythonw.exe");

    const DWORD number = 25;
    // A value that is not a string gives the bare file name, with no folder.
    setInstallPath(REG_DWORD, &number, sizeof(number));
    EXPECT_EQ(vx::vxpath::GetPythonExe(), "pythonw.exe");
}

TEST_F(ScratchMachineKey, PythonKeyMissingIsAnError) {
    // With no key at all, an exception is thrown instead of the bare name.
    EXPECT_THROW(vx::vxpath::GetPythonExe(), runtime::Exception);
}

} // namespace
