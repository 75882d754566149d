#include "installer/LibrarySearch.h"

#include <windows.h>

namespace installer {
namespace {

// Not declared by the headers for the Windows 7 target the program is built for.
constexpr DWORD kSearchSystem32 = 0x00000800; // LOAD_LIBRARY_SEARCH_SYSTEM32
using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);

} // namespace

std::string restrictLibrarySearch() noexcept {
    try {
        const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        const auto setDefault =
            kernel == nullptr
                ? nullptr
                : reinterpret_cast<SetDefaultDllDirectoriesFunction>(
                      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
        if (setDefault != nullptr) {
            if (setDefault(kSearchSystem32)) {
                return {};
            }
            const DWORD error = GetLastError();
            SetDllDirectoryW(L"");
            return "SetDefaultDllDirectories failed with error " + std::to_string(error) +
                   "; the current folder is taken out of the library search";
        }
        SetDllDirectoryW(L"");
        return "SetDefaultDllDirectories is not available; the current folder is taken out of "
               "the library search";
    } catch (...) {
        // Only the texts can throw (out of memory); the search is limited by then.
        return {};
    }
}

} // namespace installer
