/*
 * Gives File the same operations on Windows through a HANDLE that handle_ stores as an integer and
 * handleOf turns back. Both openers call FileOpener::open, which widens the UTF-8 path for
 * CreateFileW. A UniqueFileHandle holds the new handle until opening has succeeded, and only then
 * does the File take it. Every failing call throws win32::SystemError with the message, the path,
 * the name of the call and GetLastError's code. Reads and writes pass at most kMostAtOnce bytes
 * per call.
 */
#include "runtime/File.h"

#include "runtime/win32/Handle.h"
#include "runtime/win32/SystemError.h"
#include "runtime/win32/WinText.h"

#include <algorithm>

#include <windows.h>

namespace runtime {

namespace {

HANDLE handleOf(std::intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

// ReadFile and WriteFile take a DWORD count.
constexpr std::size_t kMostAtOnce = 1u << 30;

// The calling thread's last error, read before the message is made.
[[noreturn]] void failWithLastError(const char* what, const std::string& path, const char* call) {
    const DWORD error = GetLastError();
    throw win32::SystemError(what + path, call, error);
}

} // namespace

struct FileOpener {
    static File open(const std::string& path, DWORD access, DWORD disposition, const char* what) {
        // Shared as the C runtime's files are: others may read and write, not delete.
        win32::UniqueFileHandle file(CreateFileW(win32::widen(path).c_str(), access,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                 disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            failWithLastError(what, path, "CreateFileW");
        }
        // release takes the handle out of the UniqueFileHandle, so that holder no longer closes it
        // once the File has it.
        return File(reinterpret_cast<std::intptr_t>(file.release()), path);
    }
};

File File::openForReading(const std::string& path) {
    // A folder cannot be opened without FILE_FLAG_BACKUP_SEMANTICS: it fails here.
    return FileOpener::open(path, GENERIC_READ, OPEN_EXISTING, "Cannot open for reading the file ");
}

File File::create(const std::string& path) {
    return FileOpener::open(path, GENERIC_WRITE, CREATE_ALWAYS, "Cannot create the file ");
}

std::size_t File::read(void* buffer, std::size_t size) {
    DWORD got = 0;
    // A request above 2^30 bytes is cut to 2^30 here, so the caller may get fewer bytes than
    // asked; got is 0 at the end of the file.
    if (!ReadFile(handleOf(handle_), buffer, static_cast<DWORD>(std::min(size, kMostAtOnce)), &got,
                  nullptr)) {
        failWithLastError("Cannot read the file ", path_, "ReadFile");
    }
    return got;
}

void File::write(const void* data, std::size_t size) {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        DWORD put = 0;
        // Each pass writes at most 2^30 bytes and moves on by what was actually put, so a 3 GiB
        // write takes at least three calls.
        if (!WriteFile(handleOf(handle_), at, static_cast<DWORD>(std::min(size, kMostAtOnce)), &put,
                       nullptr)) {
            failWithLastError("Cannot write the file ", path_, "WriteFile");
        }
        at += put;
        size -= put;
    }
}

void File::seek(std::uint64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(handleOf(handle_), to, nullptr, FILE_BEGIN)) {
        failWithLastError("Cannot seek in the file ", path_, "SetFilePointerEx");
    }
}

std::uint64_t File::size() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handleOf(handle_), &size)) {
        failWithLastError("Cannot read the size of the file ", path_, "GetFileSizeEx");
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

void File::close() {
    if (!isOpen()) {
        return;
    }
    // The owner would close quietly; here the answer counts.
    HANDLE handle = handleOf(std::exchange(handle_, kClosed));
    // handle_ already holds kClosed, so a failing CloseHandle still leaves the File closed.
    if (!CloseHandle(handle)) {
        failWithLastError("Cannot close the file ", path_, "CloseHandle");
    }
}

void File::release() noexcept {
    // handle_ is reset first; the temporary owner takes the old handle and closes it as it leaves
    // scope, with no error reported.
    win32::UniqueFileHandle owner(handleOf(std::exchange(handle_, kClosed)));
}

} // namespace runtime
