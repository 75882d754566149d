// The .NET Framework 2.0 redistributable package: asked the silent way ("/q:a" and
// "/c:install /l /q"), it registers the framework as its setup does; asked any other
// way it installs nothing and ends with an error code.
//
// BRIVOLA_DOTNET_MODE gives it the faults of a real package:
//   fail        installs nothing and exits with 1603 (a fatal error of the setup)
//   noregister  exits with 0 but registers nothing
//   restart     registers and exits with 3010 (a restart is needed)
// BRIVOLA_DOTNET_SETUP_SECONDS makes its setup take that long (whole seconds) before it
// registers, as a real one does on a real machine (the install benchmark).
// BRIVOLA_DOTNET_RECORD names a file that gets the run's record line as well, since
// the program removes the package's folder (and the record beside it) after the run.
#include "Record.h"

#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    standin::record(L"BRIVOLA_DOTNET_RECORD");
    if (argc != 3 || std::wstring(argv[1]) != L"/q:a" ||
        std::wstring(argv[2]) != L"/c:install /l /q") {
        return 1;
    }
    const std::wstring mode = standin::environment(L"BRIVOLA_DOTNET_MODE");
    const std::wstring seconds = standin::environment(L"BRIVOLA_DOTNET_SETUP_SECONDS");
    if (!seconds.empty()) {
        Sleep(static_cast<DWORD>(_wtol(seconds.c_str())) * 1000);
    }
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
