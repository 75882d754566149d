/*
 * Reads the registered control's file path and version string from the registry, checks that the
 * file exists and packs the version into one number. readString opens a key, reads one string
 * value and closes the key again; the two public functions build on it.
 */
#include "Registration.h"

#include "runtime/win32/Handle.h"

#include <algorithm>
#include <string>

namespace player::registration {

namespace {

constexpr char kFlashClsidKey[] = "CLSID\\{D27CDB6E-AE6D-11cf-96B8-444553540000}\\InprocServer32";
constexpr char kFlashPlayerKey[] = "SOFTWARE\\Macromedia\\FlashPlayerActiveX";

bool readString(HKEY root, const char* path, const char* value, std::string& out) {
    HKEY opened = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    const runtime::win32::UniqueKey key(opened);
    char buf[1024];
    DWORD size = sizeof buf - 1;
    DWORD type = 0;
    LONG r =
        RegQueryValueExA(key.get(), value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    // size is capped one below the buffer, so the terminator always fits, even when the stored
    // string lacks one.
    buf[size] = '\0';
    out = buf;
    return true;
}

} // namespace

bool flashInstalled() {
    std::string path;
    if (!readString(HKEY_CLASSES_ROOT, kFlashClsidKey, nullptr, path) || path.empty())
        return false;
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

DWORD installedVersion() {
    std::string version;
    if (!readString(HKEY_LOCAL_MACHINE, kFlashPlayerKey, "Version", version))
        return 0;
    // "major.minor.build.revision": major and minor in the high bytes, build in the low word.
    DWORD parts[3] = {0, 0, 0};
    int index = 0;
    bool digit = false;
    for (char c : version) {
        if (c >= '0' && c <= '9') {
            if (index < 3)
                parts[index] = std::min<DWORD>(parts[index] * 10 + (c - '0'), 0xFFFF);
            digit = true;
        } else if (c == '.' && digit) {
            ++index;
            digit = false;
        } else {
            // Any other character, or a dot with no digit before it, makes the version unreadable.
            return 0;
        }
    }
    if (!digit && index == 0)
        return 0;
    return (std::min<DWORD>(parts[0], 255) << 24) | (std::min<DWORD>(parts[1], 255) << 16) |
           parts[2];
}

} // namespace player::registration
