// The few operations on files and folders the program needs, by UTF-8 paths, over the
// system's own calls. (std::filesystem would bring the library's locale machinery and
// its conversions into the program, most of its size.)
//
// One small interface; the source file per system is chosen by CMake, the parts common
// to both are in FileSystem.cpp. Thread-safe as the system's calls are. Errors are
// runtime::Exception naming the path and the system's reason
// (runtime::win32::SystemError on Windows); the functions marked noexcept answer instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace runtime {

// The separator of the system's own paths, for a path handed to the system as built.
#ifdef _WIN32
inline constexpr char kNativeSeparator = '\\';
#else
inline constexpr char kNativeSeparator = '/';
#endif

enum class FileKind {
    Missing, // nothing of that name (nor its folder)
    File,
    Folder,
    Link,    // a symbolic link, or on Windows any reparse point (a junction too)
    Other,   // a device, a pipe, a socket
    Unknown, // the system would not tell (no access to the folder)
};

// What is at `path`, following links: a link that leads nowhere is Missing. Never Link.
FileKind fileKind(const std::string& path) noexcept;
// What is at `path` itself: a link is Link, wherever it leads.
FileKind linkKind(const std::string& path) noexcept;

// Makes the folder and those above it that are missing; an existing folder is success,
// a file in the way is not.
void createFolders(const std::string& path);
// Makes one folder: true when this call made it, false when something of that name is
// there already (a folder, a file). Throws for anything else (a missing parent).
bool createFolder(const std::string& path);

// Removes a file, a link (not what it leads to) or an empty folder. True when nothing
// of that name is left, also when there was nothing.
bool removeFile(const std::string& path) noexcept;
// Removes a folder with everything in it, or a file. Links inside are removed, never
// followed. True when nothing of that name is left.
bool removeTree(const std::string& path) noexcept;

// Moves `from` to `to` in one step (the same volume), replacing a file at `to`.
void renameReplacing(const std::string& from, const std::string& to);
// Copies the bytes of the file `from` to `to`, replacing a file there.
void copyFile(const std::string& from, const std::string& to);

// The size of the file in bytes; empty when it cannot be read (missing, a folder).
std::optional<std::uint64_t> fileSize(const std::string& path) noexcept;
// The names in a folder, in no order, without "." and "..".
std::vector<std::string> folderEntries(const std::string& path);

// POSIX: gives the owner read, write and run rights, keeping the others' (a downloaded
// program must be runnable). Nothing on Windows, where downloads are runnable as made.
void addOwnerRights(const std::string& path);
// POSIX: the owner alone may use it (mode 0700). Nothing on Windows, where a folder
// inherits the rights of the folder it is made in.
void makeOwnerOnly(const std::string& path);

// The process's current folder.
std::string currentFolder();

// `folder` and `name` with one separator of the system's between them (none added
// when `folder` ends with one or is empty).
std::string joinPath(std::string_view folder, std::string_view name);
// The folder part of `path` ("" for a bare name); a root stays itself ("/", "C:\").
std::string parentPath(std::string_view path);

} // namespace runtime
