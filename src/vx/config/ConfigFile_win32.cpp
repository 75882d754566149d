// Replacing a settings file on Windows: a unique file in the same folder, then
// ReplaceFileW with a backup name, which keeps the old file's attributes and security
// and, whatever it answers, leaves the old text under one of two names we know.
#include "vx/config/ConfigFile_win32.h"
#include "vx/config/ConfigFile.h"

#include "vx/Exception.h"

#include "runtime/Format.h"
#include "runtime/win32/Handle.h"
#include "runtime/win32/WinText.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include <windows.h>

namespace vx::config {

namespace {

using runtime::win32::UniqueFileHandle;

[[noreturn]] void fail(std::string message, DWORD error) {
    throw VXFileException(std::move(message),
                          std::make_exception_ptr(
                              std::system_error(static_cast<int>(error), std::system_category())));
}

// The file that `path` finally names, links followed; `path` itself when there is no
// file there yet.
std::wstring finalTarget(const std::wstring& path) {
    UniqueFileHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        return path;
    }
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return path; // no final name to be had: replace what the caller named
        }
        if (length < buffer.size()) {
            return std::wstring(buffer.data(), length);
        }
        buffer.resize(length + 1);
    }
}

std::wstring folderOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

// A file, not a folder, has the name.
bool exists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// GetTempFileNameW creates the file under a name that nothing in the folder has.
std::wstring newFileIn(const std::wstring& folder, const std::string& path) {
    wchar_t name[MAX_PATH + 1] = {};
    if (GetTempFileNameW(folder.c_str(), L"cfg", 0, name) == 0) {
        fail(runtime::format("Cannot create a new file beside \"{}\"", path), GetLastError());
    }
    return name;
}

void writeNewText(const std::wstring& fresh, std::string_view text, const std::string& path) {
    UniqueFileHandle out(CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) {
        fail(runtime::format("Cannot open the new text of \"{}\"", path), GetLastError());
    }
    while (!text.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(out.get(), text.data(), chunk, &written, nullptr)) {
            fail(runtime::format("Cannot write the new text of \"{}\"", path), GetLastError());
        }
        text.remove_prefix(written);
    }
    if (!FlushFileBuffers(out.get())) {
        fail(runtime::format("Cannot write the new text of \"{}\"", path), GetLastError());
    }
    const HANDLE handle = out.release();
    if (!CloseHandle(handle)) {
        fail(runtime::format("Cannot write the new text of \"{}\"", path), GetLastError());
    }
}

// Errors of a file that somebody holds open; they pass when the holder lets go.
bool busy(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_ACCESS_DENIED || error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

// Runs `attempt` (0 or an error) until it succeeds, fails for another reason than a
// busy file, or kBusyTries have been made.
template <typename Attempt> DWORD whileBusy(const Attempt& attempt) {
    DWORD error = 0;
    for (int tries = 1;; ++tries) {
        error = attempt();
        if (error == 0 || !busy(error) || tries == kBusyTries) {
            return error;
        }
        Sleep(kBusyPauseMs);
    }
}

DWORD move(const std::wstring& from, const std::wstring& to) {
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : GetLastError();
}

// A path as a person would write it: without the "\\?\" that final names carry.
std::string shown(const std::wstring& path) {
    const std::wstring_view prefix = L"\\\\?\\";
    if (path.size() > prefix.size() + 1 && path.compare(0, prefix.size(), prefix) == 0 &&
        path[prefix.size() + 1] == L':') {
        return runtime::win32::narrow(std::wstring_view(path).substr(prefix.size()));
    }
    return runtime::win32::narrow(path);
}

std::string replaceFailure(const std::string& path, DWORD error) {
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
        return runtime::format("Cannot replace \"{}\": another program has it open", path);
    }
    return runtime::format("Cannot replace \"{}\"", path);
}

} // namespace

unsigned long replaceFileSwap(const std::wstring& target, const std::wstring& fresh,
                              const std::wstring& backup) {
    return ReplaceFileW(target.c_str(), fresh.c_str(), backup.c_str(),
                        REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
               ? 0
               : GetLastError();
}

void replaceFileContents(const std::string& path, std::string_view text) {
    replaceFileContentsWith(path, text, replaceFileSwap);
}

void replaceFileContentsWith(const std::string& path, std::string_view text,
                             const SwapFiles& swap) {
    const std::wstring target = finalTarget(runtime::win32::widen(path));
    const std::wstring folder = folderOf(target);
    // Not every ReplaceFileW refuses a folder (Wine's moves it aside): never try.
    if (const DWORD attributes = GetFileAttributesW(target.c_str());
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        fail(runtime::format("Cannot replace \"{}\": it is a folder", path), ERROR_DIRECTORY);
    }

    const std::wstring fresh = newFileIn(folder, path);
    std::wstring backup;
    try {
        writeNewText(fresh, text, path);
        // The name is reserved here and freed again, so that the swap never has to
        // overwrite a file to make its backup (not every ReplaceFileW will).
        backup = newFileIn(folder, path);
        DeleteFileW(backup.c_str());
    } catch (...) {
        DeleteFileW(fresh.c_str());
        throw;
    }

    // Tried again only while nothing has moved: the old text under its name, the new
    // text under its own, no backup made.
    DWORD error = 0;
    for (int tries = 1;; ++tries) {
        error = swap(target, fresh, backup);
        if (error == 0 || !busy(error) || tries == kBusyTries || !exists(target) ||
            !exists(fresh) || exists(backup)) {
            break;
        }
        Sleep(kBusyPauseMs);
    }
    if (error == 0) {
        DeleteFileW(backup.c_str());
        return;
    }

    // Whatever the answer, the names say where each text is.
    if (exists(target)) {
        if (exists(fresh)) {
            // Nothing was replaced (any backup made is a copy of what is in place).
            DeleteFileW(fresh.c_str());
            DeleteFileW(backup.c_str());
            fail(replaceFailure(path, error), error);
        }
        // The new text has the name after all.
        DeleteFileW(backup.c_str());
        return;
    }
    if (exists(backup)) {
        // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: the old text was moved aside and the new
        // one did not take its place. The old one goes back.
        if (whileBusy([&] { return move(backup, target); }) == 0) {
            DeleteFileW(fresh.c_str());
            fail(replaceFailure(path, error), error);
        }
        // The new text is better than no file at all.
        if (move(fresh, target) == 0) {
            DeleteFileW(backup.c_str());
            return;
        }
        DeleteFileW(fresh.c_str());
        fail(runtime::format("Cannot replace \"{}\"; its old text is kept in \"{}\"", path,
                             shown(backup)),
             error);
    }
    // No old text under either name: there was no file to replace (ReplaceFileW answers
    // ERROR_FILE_NOT_FOUND), and the new text simply takes the name.
    if (const DWORD moved = move(fresh, target); moved != 0) {
        DeleteFileW(fresh.c_str());
        fail(runtime::format("Cannot create \"{}\"", path), moved);
    }
}

} // namespace vx::config
