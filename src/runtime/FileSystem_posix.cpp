/*
 * POSIX forms of the file-system operations, over stat, lstat, mkdir, remove, rename, readdir,
 * chmod and getcwd. System failures become runtime::Exception through fail, with the errno number
 * and its strerror text; the kind, size and removal functions answer through their result instead.
 */
#include "runtime/FileSystem.h"

#include "runtime/Exception.h"
#include "runtime/Format.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace runtime {

namespace {

[[noreturn]] void fail(const std::string& what, int error) {
    throw Exception(format("{} (system error {}: {})", what, error, std::strerror(error)));
}

FileKind kindOfMode(mode_t mode) {
    if (S_ISREG(mode)) {
        return FileKind::File;
    }
    if (S_ISDIR(mode)) {
        return FileKind::Folder;
    }
    if (S_ISLNK(mode)) {
        return FileKind::Link;
    }
    return FileKind::Other;
}

FileKind kindOfFailure(int error) {
    // ENOTDIR means a folder on the way is a file, so nothing of that name can be there; EACCES
    // and other errors are Unknown.
    return error == ENOENT || error == ENOTDIR ? FileKind::Missing : FileKind::Unknown;
}

struct DirCloser {
    void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

} // namespace

FileKind fileKind(const std::string& path) noexcept {
    struct stat status {};
    // stat follows links, so a link that leads nowhere fails with ENOENT and is Missing, and
    // S_ISLNK never matches here.
    return ::stat(path.c_str(), &status) == 0 ? kindOfMode(status.st_mode) : kindOfFailure(errno);
}

FileKind linkKind(const std::string& path) noexcept {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? kindOfMode(status.st_mode) : kindOfFailure(errno);
}

bool createFolder(const std::string& path) {
    // The mode is narrowed by the process's umask; 0777 with umask 022 gives 0755.
    if (::mkdir(path.c_str(), 0777) == 0) {
        return true;
    }
    // EEXIST comes for anything of that name, a file or a dangling link too.
    if (errno == EEXIST) {
        return false;
    }
    fail("Cannot create the folder " + path, errno);
}

bool removeFile(const std::string& path) noexcept {
    // remove() takes a file, a link or an empty folder alike.
    return std::remove(path.c_str()) == 0 || errno == ENOENT;
}

bool removeTree(const std::string& path) noexcept {
    // lstat's kind, so a link to a folder is removed itself and never entered.
    if (linkKind(path) == FileKind::Folder) {
        try {
            for (const std::string& name : folderEntries(path)) {
                removeTree(path + "/" + name);
            }
        } catch (...) {
            // What is left makes the folder's own removal fail below.
        }
        // ENOENT: removed meanwhile counts as removed.
        return ::rmdir(path.c_str()) == 0 || errno == ENOENT;
    }
    return removeFile(path);
}

void renameReplacing(const std::string& from, const std::string& to) {
    // rename replaces a file at `to` in one step; across file systems it fails with EXDEV.
    if (::rename(from.c_str(), to.c_str()) != 0) {
        fail("Cannot rename " + from + " to " + to, errno);
    }
}

std::optional<std::uint64_t> fileSize(const std::string& path) noexcept {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

std::vector<std::string> folderEntries(const std::string& path) {
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir) {
        fail("Cannot list the folder " + path, errno);
    }
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure; only errno, cleared before the
        // call, tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                fail("Cannot list the folder " + path, errno);
            }
            return names;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
}

void addOwnerRights(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 ||
        ::chmod(path.c_str(), (status.st_mode & 07777) | S_IRWXU) != 0) {
        fail("Cannot change the rights of " + path, errno);
    }
}

void makeOwnerOnly(const std::string& path) {
    // The mode is set outright to 0700, taking group and other rights away.
    if (::chmod(path.c_str(), S_IRWXU) != 0) {
        fail("Cannot change the rights of " + path, errno);
    }
}

std::string currentFolder() {
    std::string buffer(256, '\0');
    // ERANGE means the buffer is too short; it doubles, 256 to 512 and on, until the path fits.
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            fail("Cannot read the current folder", errno);
        }
        buffer.resize(buffer.size() * 2);
    }
    // The string is cut at the terminator getcwd wrote.
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

} // namespace runtime
