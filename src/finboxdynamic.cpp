/*
 * Brings up a DLL the program embeds and tears it down at the end, keeping the loaded module, its
 * file path and its resolved entry points in the file-wide `loaded` record. initialise finds the
 * packed image in the program's own resources, initialiseFromPacked unpacks it, and load writes it
 * to a fresh temporary file through writeLibraryFile, loads it by full path while a read handle
 * still shuts out writers, and resolves the entry points. Each failure frees what was made so far
 * and removes the file. cleanUp reverses the load, and isFlashInstalled reads the installed
 * control's version through the resolved entry points.
 */
#include "finboxdynamic.h"

#include "runtime/TempFile.h"
#include "runtime/win32/Handle.h"
#include "runtime/win32/SystemError.h"
#include "runtime/win32/WinText.h"
#include "runtime/zip/PackedImage.h"
#include "vx/logger.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace finboxdynamic {
namespace {

// A null module means nothing is loaded: load refuses to run when it is set and cleanUp returns at
// once when it is not.
struct Loaded {
    HMODULE module = nullptr;
    std::string path;
    EntryPoints entries;
};

// Unsynchronized; written by load and cleanUp.
Loaded loaded;

// A missing name throws LoadError naming it; the cast goes through void* to turn the FARPROC into
// the slot's own function-pointer type.
template <class Pointer> void resolve(HMODULE module, const char* name, Pointer& slot) {
    const FARPROC address = GetProcAddress(module, name);
    if (address == nullptr) {
        throw LoadError(std::string("The Flash control library has no entry point ") + name);
    }
    slot = reinterpret_cast<Pointer>(reinterpret_cast<void*>(address));
}

// The order in which the names are resolved is fixed.
EntryPoints resolveAll(HMODULE module) {
    // Built in a local and returned whole, so a failed name leaves loaded.entries as it was.
    EntryPoints e;
    resolve(module, "FPCIsFlashInstalled", e.FPCIsFlashInstalled);
    resolve(module, "GetInstalledFlashVersion", e.GetInstalledFlashVersion);
    resolve(module, "FPC_LoadRegisteredOCX", e.FPC_LoadRegisteredOCX);
    resolve(module, "FPCCallFunctionA", e.FPCCallFunctionA);
    resolve(module, "FPCSetReturnValueA", e.FPCSetReturnValueA);
    resolve(module, "FPC_CreateWindowA", e.FPC_CreateWindowA);
    resolve(module, "FPC_SetContext", e.FPC_SetContext);
    resolve(module, "FPCSetEventListener", e.FPCSetEventListener);
    resolve(module, "FPC_LoadMovieA", e.FPC_LoadMovieA);
    resolve(module, "FPC_PutAllowScriptAccessA", e.FPC_PutAllowScriptAccessA);
    return e;
}

// Files are written and compared this much at a time.
constexpr std::size_t kPiece = 64 * 1024;

// The result is ignored: on the error paths that call this, the original error is what gets
// reported.
void removeFile(const std::string& path) noexcept {
    DeleteFileW(runtime::win32::widen(path).c_str());
}

} // namespace

const EntryPoints& entryPoints() noexcept {
    return loaded.entries;
}

const std::string& libraryPath() noexcept {
    return loaded.path;
}

runtime::win32::Unique<runtime::win32::FileHandleTraits>
writeLibraryFile(const std::string& path, const void* image, std::size_t size) {
    using UniqueFile = runtime::win32::Unique<runtime::win32::FileHandleTraits>;
    using runtime::win32::SystemError;
    const std::wstring wide = runtime::win32::widen(path);
    {
        // TRUNCATE_EXISTING needs the file to exist already, as the temporary file made by the
        // caller does; sharing only reads keeps other writers out while writing.
        UniqueFile out(CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!out) {
            const DWORD error = GetLastError();
            throw LoadError(SystemError::messageFor(
                "Cannot write the Flash control library " + path, "CreateFileW", error));
        }
        const char* data = static_cast<const char*>(image);
        // A size of 150000 is written as 65536, 65536 and 18928 bytes; a write of zero bytes
        // counts as failure so the loop cannot spin.
        for (std::size_t done = 0; done < size;) {
            const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size - done, kPiece));
            DWORD written = 0;
            if (!WriteFile(out.get(), data + done, piece, &written, nullptr) || written == 0) {
                const DWORD error = GetLastError();
                throw LoadError(SystemError::messageFor(
                    "Cannot write the Flash control library " + path, "WriteFile", error));
            }
            done += written;
        }
    }
    // The writing handle must go first: the loader opens the file without write sharing
    // and would be refused while anyone, we included, may write to it. Whatever another
    // process did in that moment shows in the comparison below.
    UniqueFile held(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!held) {
        const DWORD error = GetLastError();
        throw LoadError(SystemError::messageFor(
            "Cannot open the Flash control library " + path + " again", "CreateFileW", error));
    }
    LARGE_INTEGER length{};
    // A failed size query counts as a mismatch, as does any length other than size.
    bool same = GetFileSizeEx(held.get(), &length) != FALSE &&
                static_cast<unsigned long long>(length.QuadPart) == size;
    std::vector<char> buffer(kPiece);
    const char* data = static_cast<const char*>(image);
    // Reads stop as soon as a piece differs, comes back empty or would run past size, so a shorter
    // or altered file fails.
    for (std::size_t done = 0; same && done < size;) {
        DWORD got = 0;
        same = ReadFile(held.get(), buffer.data(), kPiece, &got, nullptr) != FALSE && got > 0 &&
               got <= size - done && std::memcmp(buffer.data(), data + done, got) == 0;
        done += got;
    }
    if (!same) {
        throw LoadError("The Flash control library " + path +
                        " was changed by someone else before it could be loaded");
    }
    // Until the caller closes this handle, other processes can open the file for reading only.
    return held;
}

namespace {

void load(const void* image, std::size_t size) {
    if (loaded.module != nullptr) {
        throw LoadError("The Flash control library is loaded already");
    }
    std::string path;
    runtime::win32::Unique<runtime::win32::FileHandleTraits> held;
    try {
        path = runtime::createTempFile("fib");
        held = writeLibraryFile(path, image, size);
    } catch (const LoadError&) {
        removeFile(path);
        throw;
    } catch (const std::exception& e) {
        if (!path.empty()) {
            removeFile(path);
        }
        throw LoadError(std::string("Cannot write the Flash control library: ") + e.what());
    }
    // By its full path, while the file cannot be changed.
    HMODULE module = LoadLibraryW(runtime::win32::widen(path).c_str());
    // Captured at once, because closing the handle on the next line can overwrite the last error.
    const DWORD loadError = GetLastError();
    // Closed whether or not the load worked; the check-to-load window ends here.
    held.reset();
    if (module == nullptr) {
        removeFile(path);
        throw LoadError(runtime::win32::SystemError::messageFor(
            "Cannot load the Flash control library " + path, "LoadLibraryW", loadError));
    }
    // On a missing entry point the module is freed and the file removed, so `loaded` stays at its
    // unloaded state.
    try {
        loaded.entries = resolveAll(module);
    } catch (...) {
        FreeLibrary(module);
        removeFile(path);
        throw;
    }
    // Module and path are recorded only after every step has succeeded.
    loaded.module = module;
    loaded.path = std::move(path);
}

} // namespace

void initialiseFromImage(const void* image, std::size_t size) {
    vx::logger::info("FINBOX static this");
    load(image, size);
}

void initialiseFromPacked(const void* packed, std::size_t size) {
    vx::logger::info("FINBOX static this");
    std::vector<unsigned char> image;
    try {
        // Unpack errors become LoadError; the unpacked bytes only have to last until load has
        // written them to disk.
        image = runtime::zip::unpackImage(packed, size);
    } catch (const runtime::zip::UnpackError& e) {
        throw LoadError(std::string("The Flash control library the program carries is damaged: ") +
                        e.what());
    }
    load(image.data(), image.size());
}

void initialise() {
    const HMODULE self = GetModuleHandleW(nullptr);
    const HRSRC resource = FindResourceW(self, L"FINBOX_DLL", MAKEINTRESOURCEW(10) /*RT_RCDATA*/);
    const HGLOBAL data = resource ? LoadResource(self, resource) : nullptr;
    const void* image = data ? LockResource(data) : nullptr;
    // A failure at any of the three steps gives null here and the same error.
    if (image == nullptr) {
        vx::logger::info("FINBOX static this");
        throw LoadError("The program carries no Flash control library");
    }
    initialiseFromPacked(image, SizeofResource(self, resource));
}

void cleanUp() noexcept {
    if (loaded.module == nullptr) {
        return;
    }
    try {
        vx::logger::info("Static FINBOX destructor");
        // Copied because loaded.path is cleared before the file is deleted.
        const std::string path = loaded.path;
        // The module is freed before deleting, since Windows does not delete the file of a loaded
        // DLL; std::exchange nulls it so a second cleanUp returns early.
        FreeLibrary(std::exchange(loaded.module, nullptr));
        // State is reset before the delete, so entryPoints() is null from here even when the
        // deletion fails.
        loaded.entries = EntryPoints{};
        loaded.path.clear();
        vx::logger::info("Deleting finbox dll: {}", path);
        if (DeleteFileW(runtime::win32::widen(path).c_str())) {
            vx::logger::info("Successfully deleted finbox dll");
        } else {
            const DWORD error = GetLastError();
            vx::logger::info(runtime::win32::SystemError::messageFor(
                "Error deleting finbox dll: the file could not be deleted", "DeleteFileW", error));
        }
        vx::logger::info("Static FINBOX destructor Complete");
    } catch (...) {
        // Clean-up runs on the way out of the process; nothing may stop it.
    }
}

// Version 0x0A020000 gives major 10 and minor 2; a requirement of 10 and 0 passes, and each field
// has to meet its own bound.
bool versionPasses(std::uint32_t version, int major, int minor) noexcept {
    const int installedMajor = static_cast<int>((version >> 24) & 0xFF);
    const int installedMinor = static_cast<int>((version >> 16) & 0xFF);
    return installedMajor >= major && installedMinor >= minor;
}

bool isFlashInstalled(int major, int minor) {
    const EntryPoints& e = entryPoints();
    // The null check makes a call before start-up answer false instead of calling through a null
    // pointer.
    if (e.FPCIsFlashInstalled == nullptr || e.FPCIsFlashInstalled() == FALSE) {
        return false;
    }
    const std::uint32_t version = e.GetInstalledFlashVersion();
    vx::logger::info("Flash Version: {}.{}", static_cast<int>((version >> 24) & 0xFF),
                     static_cast<int>((version >> 16) & 0xFF));
    return versionPasses(version, major, minor);
}

} // namespace finboxdynamic
