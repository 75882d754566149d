/*
 * Asks statvfs about the volume holding folder and returns the blocks free to unprivileged users
 * times the fragment size.
 */
#include "runtime/FreeSpace.h"

#include "runtime/Exception.h"
#include "runtime/Format.h"

#include <cerrno>
#include <cstring>

#include <sys/statvfs.h>

namespace runtime {

std::uint64_t freeSpace(const std::string& folder) {
    struct statvfs volume {};
    if (::statvfs(folder.c_str(), &volume) != 0) {
        // errno is saved before format runs, since library calls may change it.
        const int error = errno;
        throw Exception(format("Cannot read the free space of {} (system error {}: {})", folder,
                               error, std::strerror(error)));
    }
    // f_bavail leaves out the blocks kept for the superuser.
    return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

} // namespace runtime
