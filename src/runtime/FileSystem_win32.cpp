/*
 * Windows forms of the file-system operations, over the wide-character calls: each UTF-8 path is
 * widened first and names come back narrowed. Failures become win32::SystemError with the call's
 * name and the system's code; the noexcept functions catch the widening's exceptions and answer
 * Unknown, false or empty. A reparse point counts as a link, and fileKind opens it to learn what
 * it leads to.
 */
#include "runtime/FileSystem.h"

#include "runtime/win32/Handle.h"
#include "runtime/win32/SystemError.h"
#include "runtime/win32/WinText.h"

#include <windows.h>

namespace runtime {

namespace {

// Nothing of that name, also when a folder on the way is missing or is a file.
bool isMissing(DWORD error) {
    // These codes all mean nothing of that name can be there: a missing file, folder, drive or
    // share, or a name the system refuses.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
           error == ERROR_DIRECTORY || error == ERROR_INVALID_DRIVE ||
           error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME;
}

FileKind kindOfAttributes(DWORD attributes) {
    // Anything that is not a folder counts as a File.
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Folder : FileKind::File;
}

} // namespace

FileKind linkKind(const std::string& path) noexcept {
    try {
        const DWORD attributes = GetFileAttributesW(win32::widen(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return isMissing(GetLastError()) ? FileKind::Missing : FileKind::Unknown;
        }
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            return FileKind::Link;
        }
        return kindOfAttributes(attributes);
    } catch (...) {
        return FileKind::Unknown; // no memory for the wide path
    }
}

FileKind fileKind(const std::string& path) noexcept {
    try {
        const std::wstring wide = win32::widen(path);
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return isMissing(GetLastError()) ? FileKind::Missing : FileKind::Unknown;
        }
        // No reparse point: the attributes already describe the thing itself.
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            return kindOfAttributes(attributes);
        }
        // A link: what it leads to, as opening it finds (a folder opens only so).
        win32::UniqueFileHandle target(
            CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        // A link whose target cannot be opened because it is gone is Missing, like a dangling link
        // on POSIX.
        if (!target) {
            return isMissing(GetLastError()) ? FileKind::Missing : FileKind::Unknown;
        }
        BY_HANDLE_FILE_INFORMATION information{};
        if (!GetFileInformationByHandle(target.get(), &information)) {
            return FileKind::Unknown;
        }
        // The handle's attributes are those of the target, not of the link.
        return kindOfAttributes(information.dwFileAttributes);
    } catch (...) {
        return FileKind::Unknown;
    }
}

bool createFolder(const std::string& path) {
    if (CreateDirectoryW(win32::widen(path).c_str(), nullptr)) {
        return true;
    }
    const DWORD error = GetLastError();
    // Something of that name is already there, a folder or a file.
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
        return false;
    }
    throw win32::SystemError("Cannot create the folder " + path, "CreateDirectoryW", error);
}

bool removeFile(const std::string& path) noexcept {
    try {
        const std::wstring wide = win32::widen(path);
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            // Nothing there counts as removed; access denied and other errors give false.
            return isMissing(GetLastError());
        }
        // A link to a folder (a junction too) is itself removed as a folder.
        const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                                 ? RemoveDirectoryW(wide.c_str())
                                 : DeleteFileW(wide.c_str());
        // GetLastError is read only when the removal failed; a name gone meanwhile still counts as
        // removed.
        return removed || isMissing(GetLastError());
    } catch (...) {
        return false;
    }
}

bool removeTree(const std::string& path) noexcept {
    // linkKind reports a junction or folder link as Link, so it is not entered; removeFile then
    // removes the link itself.
    if (linkKind(path) == FileKind::Folder) {
        try {
            for (const std::string& name : folderEntries(path)) {
                // Backslash-joined, the separator the system's own paths use.
                removeTree(path + "\\" + name);
            }
        } catch (...) {
            // What is left makes the folder's own removal fail below.
        }
    }
    return removeFile(path);
}

void renameReplacing(const std::string& from, const std::string& to) {
    // Without MOVEFILE_COPY_ALLOWED a move to another volume fails rather than copying.
    if (!MoveFileExW(win32::widen(from).c_str(), win32::widen(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
        throw win32::SystemError::last("Cannot rename " + from + " to " + to, "MoveFileExW");
    }
}

std::optional<std::uint64_t> fileSize(const std::string& path) noexcept {
    try {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!GetFileAttributesExW(win32::widen(path).c_str(), GetFileExInfoStandard, &data) ||
            (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            return std::nullopt;
        }
        // The two 32-bit halves joined: high 1 and low 0 give 4294967296.
        return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    } catch (...) {
        return std::nullopt;
    }
}

std::vector<std::string> folderEntries(const std::string& path) {
    WIN32_FIND_DATAW found{};
    const win32::UniqueFindHandle find(
        FindFirstFileW(win32::widen(joinPath(path, "*")).c_str(), &found));
    if (!find) {
        throw win32::SystemError::last("Cannot list the folder " + path, "FindFirstFileW");
    }
    std::vector<std::string> names;
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(win32::narrow(name));
        }
    } while (FindNextFileW(find.get(), &found));
    // FindNextFileW's failure ends the loop; ERROR_NO_MORE_FILES is the normal end, and any other
    // code is a failure in mid-listing.
    const DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES) {
        throw win32::SystemError("Cannot list the folder " + path, "FindNextFileW", error);
    }
    return names;
}

void addOwnerRights(const std::string&) {}

void makeOwnerOnly(const std::string&) {}

std::string currentFolder() {
    // Starts with MAX_PATH characters and grows when the folder's path is longer.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) {
            throw win32::SystemError::last("Cannot read the current folder",
                                           "GetCurrentDirectoryW");
        }
        // On success the length excludes the terminator and is below the buffer's size; a
        // 300-character path first returns 301, the buffer becomes 301, and the second call
        // returns 300.
        if (length < buffer.size()) {
            buffer.resize(length);
            return win32::narrow(buffer);
        }
        buffer.resize(length); // the size it needs, its terminator included
    }
}

} // namespace runtime
