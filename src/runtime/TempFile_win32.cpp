#include "runtime/TempFile.h"

#include "runtime/Format.h"
#include "runtime/win32/SystemError.h"
#include "runtime/win32/WinText.h"

#include <windows.h>

namespace runtime {

namespace {

// With its trailing backslash, as GetTempFileNameW takes it.
std::wstring temporaryFolderWide() {
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) {
        throw win32::SystemError::last("Cannot find the temporary folder", "GetTempPathW");
    }
    return std::wstring(folder, length);
}

} // namespace

std::string temporaryFolder() {
    std::wstring folder = temporaryFolderWide();
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) {
        folder.pop_back();
    }
    return win32::narrow(folder);
}

std::string createTempFile(std::string_view prefix) {
    const std::wstring folder = temporaryFolderWide();
    // With 0 as the unique number the system picks a free name and creates the file,
    // so no other process can take the name between choosing and creating it.
    wchar_t name[MAX_PATH] = {};
    if (GetTempFileNameW(folder.c_str(), win32::widen(prefix).c_str(), 0, name) == 0) {
        const DWORD error = GetLastError();
        throw win32::SystemError("Cannot create a temporary file in " + win32::narrow(folder),
                                 "GetTempFileNameW", error);
    }
    return win32::narrow(name);
}

} // namespace runtime
