/*
 * Reads and writes the accepted release serial as a 64-bit registry value under the current user's
 * key. When reading, a key or value that cannot be opened or queried counts as nothing stored, and
 * so does a value of the wrong type or size. Writing creates the key when needed and throws, with
 * the registry's error code wrapped as the cause.
 */
#include "vx/release/SerialStore.h"

#include "runtime/win32/Handle.h"
#include "runtime/win32/SystemError.h"
#include "vx/Exception.h"

#include <windows.h>

#include <exception>

namespace vx::release {

namespace {

constexpr const wchar_t* kKey = L"Software\\VXI";
constexpr const wchar_t* kValue = L"ReleaseSerial";

} // namespace

std::optional<std::uint64_t> readHighestSerial() {
    HKEY raw = nullptr;
    // Opening for query alone is enough to read. A missing key gives none rather than an error.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE, &raw) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    const runtime::win32::UniqueKey key(raw);
    std::uint64_t value = 0;
    DWORD type = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExW(key.get(), kValue, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                         &size) != ERROR_SUCCESS ||
        type != REG_QWORD || size != sizeof value) {
        return std::nullopt;
    }
    return value;
}

void storeHighestSerial(std::uint64_t serial) {
    HKEY raw = nullptr;
    const LONG created =
        RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                        nullptr, &raw, nullptr);
    if (created != ERROR_SUCCESS) {
        const auto cause = std::make_exception_ptr(
            runtime::win32::SystemError("Cannot open or create HKCU\\Software\\VXI",
                                        "RegCreateKeyExW", static_cast<std::uint32_t>(created)));
        throw VXException("Cannot keep the release serial", cause);
    }
    // The wrapper closes the key both on the normal return and on the throw below.
    const runtime::win32::UniqueKey key(raw);
    const LONG written = RegSetValueExW(key.get(), kValue, 0, REG_QWORD,
                                        reinterpret_cast<const BYTE*>(&serial), sizeof serial);
    if (written != ERROR_SUCCESS) {
        const auto cause = std::make_exception_ptr(
            runtime::win32::SystemError("Cannot write HKCU\\Software\\VXI ReleaseSerial",
                                        "RegSetValueExW", static_cast<std::uint32_t>(written)));
        throw VXException("Cannot keep the release serial", cause);
    }
}

} // namespace vx::release
