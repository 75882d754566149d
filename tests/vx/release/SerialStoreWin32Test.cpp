// The highest accepted release serial in HKCU\Software\VXI, with HKEY_CURRENT_USER
// redirected to a scratch key per test.
#include "support/win32/RedirectedRegistry.h"
#include "vx/release/ManifestVerifier.h"
#include "vx/release/SerialStore.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

using vx::release::readHighestSerial;
using vx::release::storeHighestSerial;

class SerialStore : public testing::Test {
protected:
    // HKEY_CURRENT_USER is redirected to a scratch key for this fixture, so nothing reaches the
    // real user's registry.
    testing_support::RedirectedRegistry registry{L"SerialStore", {HKEY_CURRENT_USER}};
};

TEST_F(SerialStore, KeepsTheHighestAcrossRuns) {
    // Stops the test if redirection failed, before anything is read or written.
    ASSERT_TRUE(registry.ok());
    EXPECT_EQ(readHighestSerial(), std::nullopt);
    // With nothing stored, acceptSerial keeps any serial; its result is what gets stored.
    storeHighestSerial(vx::release::acceptSerial(1765590000, readHighestSerial()));
    EXPECT_EQ(readHighestSerial(), 1765590000u);
    // The largest 64-bit value would not survive a 32-bit store.
    storeHighestSerial(18446744073709551615u); // all 64 bits survive
    EXPECT_EQ(readHighestSerial(), 18446744073709551615u);

    DWORD type = 0;
    DWORD size = 0;
    // A null data pointer asks only for the type and size: a REG_QWORD of 8 bytes.
    EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\VXI", L"ReleaseSerial", RRF_RT_ANY, &type,
                           nullptr, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_QWORD));
    EXPECT_EQ(size, 8u);
}

TEST_F(SerialStore, OtherValueTypesReadAsNothingStored) {
    ASSERT_TRUE(registry.ok());
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\VXI", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Closes the key handle when the test ends.
    const runtime::win32::UniqueKey owner(key);
    const DWORD small = 9;
    // A REG_DWORD under the same name must read as nothing stored, and storing afterwards replaces
    // it with a value that reads back.
    ASSERT_EQ(RegSetValueExW(key, L"ReleaseSerial", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&small), sizeof small),
              ERROR_SUCCESS);
    EXPECT_EQ(readHighestSerial(), std::nullopt);
    storeHighestSerial(10);
    EXPECT_EQ(readHighestSerial(), 10u);
}

} // namespace
