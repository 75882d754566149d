/*
 * Makes temporary files on POSIX: temporaryFolder picks $TMPDIR, or /tmp when it is unset or
 * empty, and trims trailing slashes; createTempFile builds a mkstemp pattern from that folder,
 * sets the new file to 0700 and closes its descriptor, deleting the file if the mode change fails.
 */
#include "runtime/TempFile.h"

#include "runtime/Exception.h"
#include "runtime/Format.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace runtime {

std::string temporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    std::string path = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    // Stops at one character so "/" is kept; "/var/tmp//" becomes "/var/tmp".
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

std::string createTempFile(std::string_view prefix) {
    std::string pattern = temporaryFolder();
    // Only the root folder "/" still ends in a slash here.
    if (pattern.back() != '/') {
        pattern.push_back('/');
    }
    pattern.append(prefix);
    pattern.append("XXXXXX");
    // mkstemp rewrites the six X's in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        const int error = errno;
        throw Exception(format("Cannot create a temporary file {} (system error {}: {})", pattern,
                               error, std::strerror(error)));
    }
    const int changed = ::fchmod(fd, S_IRWXU);
    // Read before close, which may change errno.
    const int error = errno;
    ::close(fd);
    if (changed != 0) {
        ::unlink(name.data());
        throw Exception(format("Cannot make the temporary file {} runnable (system error {}: {})",
                               name.data(), error, std::strerror(error)));
    }
    return name.data();
}

} // namespace runtime
