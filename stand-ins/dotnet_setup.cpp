// The .NET Framework 2.0 redistributable package: asked the silent way ("/q:a" and
// "/c:install /l /q"), it registers the framework as its setup does; asked any other
// way it installs nothing and ends with an error code.
//
// BRIVOLA_DOTNET_MODE gives it the faults of a real package:
//   fail        installs nothing and exits with 1603 (a fatal error of the setup)
//   noregister  exits with 0 but registers nothing
//   restart     registers and exits with 3010 (a restart is needed)
// BRIVOLA_DOTNET_RECORD names a file that gets the run's record line as well, since
// the program removes the package's folder (and the record beside it) after the run.
#include "Record.h"

#include <windows.h>

#include <string>

namespace {

std::wstring environment(const wchar_t* name) {
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    return n > 0 && n < 32768 ? std::wstring(buffer, n) : std::wstring();
}

// The record line of standin::record, appended to `path` too.
void recordAlsoTo(const std::wstring& path) {
    std::wstring folder(32768, L'\0');
    folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    const std::string line = standin::utf8(folder) + "\t" + standin::utf8(GetCommandLineW()) + "\n";
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        CloseHandle(file);
    }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    standin::record();
    const std::wstring alsoRecord = environment(L"BRIVOLA_DOTNET_RECORD");
    if (!alsoRecord.empty()) {
        recordAlsoTo(alsoRecord);
    }
    if (argc != 3 || std::wstring(argv[1]) != L"/q:a" ||
        std::wstring(argv[2]) != L"/c:install /l /q") {
        return 1;
    }
    const std::wstring mode = environment(L"BRIVOLA_DOTNET_MODE");
    if (mode == L"fail") {
        return 1603;
    }
    if (mode == L"noregister") {
        return 0;
    }
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                        L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v2.0.50727", 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return 2;
    }
    const DWORD one = 1;
    const LONG set = RegSetValueExW(key, L"Install", 0, REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(key);
    if (set != ERROR_SUCCESS) {
        return 3;
    }
    return mode == L"restart" ? 3010 : 0;
}
