/*
 * Opens, reads, writes, seeks, sizes and closes files through POSIX descriptors. Each failure
 * becomes an Exception whose text gives the operation, the path, the errno value and its strerror
 * text. Both openers go through FileOpener::open, which adds O_CLOEXEC and rejects folders. The
 * other methods work on handle_ as an integer descriptor and retry calls that a signal interrupted
 * (EINTR). close and release both set handle_ to kClosed before closing, so neither closes a
 * descriptor twice.
 */
#include "runtime/File.h"

#include "runtime/Exception.h"
#include "runtime/Format.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace runtime {

namespace {

[[noreturn]] void fail(const std::string& what, int error) {
    throw Exception(format("{} (system error {}: {})", what, error, std::strerror(error)));
}

} // namespace

struct FileOpener {
    static File open(const std::string& path, int flags, const char* what) {
        int fd;
        do {
            // O_CLOEXEC keeps the descriptor out of programs started by exec; 0666 is the mode a
            // created file gets before the umask is applied.
            fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            fail(what + path, errno);
        }
        File file(fd, path);
        // A folder opens for reading here; Windows refuses it, and so do we.
        struct stat status {};
        // If fstat itself fails, the folder check is skipped and the file is returned as opened.
        if (::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
            fail(what + path, EISDIR);
        }
        return file;
    }
};

File File::openForReading(const std::string& path) {
    return FileOpener::open(path, O_RDONLY, "Cannot open for reading the file ");
}

File File::create(const std::string& path) {
    return FileOpener::open(path, O_WRONLY | O_CREAT | O_TRUNC, "Cannot create the file ");
}

std::size_t File::read(void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), buffer, size);
        // A result of 0 means end of file, or a request of size 0, and is passed on unchanged.
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            fail("Cannot read the file " + path_, errno);
        }
    }
}

void File::write(const void* data, std::size_t size) {
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        // write may put fewer bytes than asked: with 10 bytes and a first result of 4, the next
        // pass writes the remaining 6 from at + 4.
        const ssize_t put = ::write(static_cast<int>(handle_), at, size);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("Cannot write the file " + path_, errno);
        }
        at += put;
        size -= static_cast<std::size_t>(put);
    }
}

void File::seek(std::uint64_t offset) {
    if (::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) < 0) {
        fail("Cannot seek in the file " + path_, errno);
    }
}

std::uint64_t File::size() const {
    struct stat status {};
    if (::fstat(static_cast<int>(handle_), &status) != 0) {
        fail("Cannot read the size of the file " + path_, errno);
    }
    return static_cast<std::uint64_t>(status.st_size);
}

void File::close() {
    if (!isOpen()) {
        return;
    }
    // handle_ is cleared before ::close, so after a throw the File already counts as closed and a
    // second close returns at once.
    const int fd = static_cast<int>(std::exchange(handle_, kClosed));
    // POSIX leaves the descriptor closed even when close fails (EINTR included).
    if (::close(fd) != 0 && errno != EINTR) {
        fail("Cannot close the file " + path_, errno);
    }
}

// Unlike close, this ignores the result of ::close, since a noexcept method cannot report it.
void File::release() noexcept {
    if (isOpen()) {
        ::close(static_cast<int>(std::exchange(handle_, kClosed)));
    }
}

} // namespace runtime
