// The .NET Framework presence test (the registry values each version's setup writes)
// and how its package is started.
#include "vx/install/DotNetInstaller.h"

#include "runtime/Exception.h"
#include "runtime/Format.h"
#include "runtime/win32/Elevation.h"
#include "runtime/win32/Handle.h"
#include "runtime/win32/Registry.h"
#include "runtime/win32/SystemError.h"
#include "vx/logger.h"

#include <windows.h>

namespace vx::install {
namespace {

struct Detection {
    const char* version;
    const wchar_t* key;
    const wchar_t* value;
};

// Where each version's setup records itself under HKEY_LOCAL_MACHINE. 1.0 keeps a
// text ("3321-3705"); the later ones a 4-byte 1.
const Detection kDetection[] = {
    {"1.0", L"SOFTWARE\\Microsoft\\.NETFramework\\policy\\v1.0", L"3705"},
    {"1.1", L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v1.1.4322", L"Install"},
    {"2.0", L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v2.0.50727", L"Install"},
    {"3.0", L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v3.0\\Setup", L"InstallSuccess"},
    {"3.5", L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v3.5", L"Install"},
};

// A missing value, one of another type or one whose data is not 4 bytes reads as 0.
DWORD readDword(HKEY key, const wchar_t* name) {
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof data;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof data) {
        return 0;
    }
    return data;
}

} // namespace

bool DotNetInstaller::IsDotNetInstalled(const std::string& version) {
    const Detection* row = nullptr;
    for (const Detection& d : kDetection) {
        if (version == d.version) {
            row = &d;
        }
    }
    if (!row) {
        throw ArgumentError("Invalid build number: " + version);
    }
    HKEY raw = nullptr;
    const LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, row->key, 0, KEY_READ, &raw);
    if (opened == ERROR_FILE_NOT_FOUND || opened == ERROR_PATH_NOT_FOUND) {
        return false;
    }
    if (opened != ERROR_SUCCESS) {
        throw runtime::win32::SystemError("Cannot open the registry key of .NET Framework " +
                                              version,
                                          "RegOpenKeyExW", static_cast<std::uint32_t>(opened));
    }
    const runtime::win32::UniqueKey key(raw);
    if (version == "1.0") {
        return runtime::win32::readStringValue(key.get(), row->value).value_or(L"") == L"3321-3705";
    }
    return readDword(key.get(), row->value) == 1;
}

} // namespace vx::install

namespace vx::install {

DotNetInstaller::PackageExit DotNetInstaller::runPackage(const std::string& package,
                                                         const std::vector<std::string>& args) {
    // The package needs an administrator; a standard user is asked once, for it alone.
    if (runtime::win32::processIsElevated()) {
        return runDirectly(package, args);
    }
    logger::info("Not elevated: the .NET Framework setup asks for an administrator");
    std::vector<std::string> command{package};
    command.insert(command.end(), args.begin(), args.end());
    try {
        const runtime::win32::ElevatedExit exit = runtime::win32::runAsAdministrator(command);
        return {exit.declined, exit.code};
    } catch (...) {
        throw VXProcessException("The .NET Framework setup " + package + " cannot be started",
                                 std::current_exception());
    }
}

} // namespace vx::install
