/*
 * Reads and writes a per-user registry flag under HKEY_CURRENT_USER. The flag is on only when the
 * value holds exactly the 4-byte number 1. Reading treats a missing key as off and throws
 * SystemError for any other open failure. Writing creates the key when it is missing and stores 1
 * or 0 as a DWORD.
 */
#include "vx/application/ApplicationInfo.h"

#include "runtime/Exception.h"
#include "runtime/Format.h"
#include "runtime/win32/Handle.h"
#include "runtime/win32/SystemError.h"

#include <windows.h>

namespace vx::application {

namespace {

constexpr const wchar_t* kKey = L"Software\\VXI";
constexpr const wchar_t* kValue = L"DefaultSearch";

} // namespace

template <class Char> bool ApplicationInfo<Char>::isSearchProtectionEnabled() const {
    HKEY raw = nullptr;
    const LONG opened = RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &raw);
    if (opened == ERROR_FILE_NOT_FOUND || opened == ERROR_PATH_NOT_FOUND) {
        return false;
    }
    if (opened != ERROR_SUCCESS) {
        throw runtime::win32::SystemError("Cannot open HKCU\\Software\\VXI", "RegOpenKeyExW",
                                          static_cast<std::uint32_t>(opened));
    }
    runtime::win32::UniqueKey key(raw);
    DWORD value = 0;
    DWORD size = sizeof value;
    // The data taken as it lies: only 4 bytes of it are a number.
    if (RegQueryValueExW(key.get(), kValue, nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                         &size) != ERROR_SUCCESS ||
        size != sizeof value) {
        // A missing value, one longer or shorter than 4 bytes, or a failed query all count as off;
        // the value's type is not checked.
        value = 0;
    }
    return value == 1;
}

template <class Char> void ApplicationInfo<Char>::setSearchProtection(bool enabled) {
    HKEY raw = nullptr;
    const LONG created =
        RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE, nullptr, &raw, nullptr);
    if (created != ERROR_SUCCESS) {
        throw runtime::win32::SystemError("Cannot open or create HKCU\\Software\\VXI",
                                          "RegCreateKeyExW", static_cast<std::uint32_t>(created));
    }
    runtime::win32::UniqueKey key(raw);
    const DWORD value = enabled ? 1 : 0;
    const LONG written = RegSetValueExW(key.get(), kValue, 0, REG_DWORD,
                                        reinterpret_cast<const BYTE*>(&value), sizeof value);
    if (written != ERROR_SUCCESS) {
        throw runtime::win32::SystemError("Cannot write HKCU\\Software\\VXI DefaultSearch",
                                          "RegSetValueExW", static_cast<std::uint32_t>(written));
    }
}

// Emits the members for ApplicationInfo<char>, since the bodies of these templates are defined
// only in this file.
template class ApplicationInfo<char>;

} // namespace vx::application
