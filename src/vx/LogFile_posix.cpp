/*
 * The POSIX sources of the log's local time, thread id and process id.
 */
#include "vx/LogFile.h"

#include <ctime>

#include <sys/types.h>
#include <unistd.h>

namespace vx {

LogFile::Time LogFile::localTime() noexcept {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // tm counts years from 1900 and months from 0; the milliseconds are the nanoseconds divided
    // down, cut rather than rounded.
    return Time{local.tm_year + 1900,
                local.tm_mon + 1,
                local.tm_mday,
                local.tm_hour,
                local.tm_min,
                local.tm_sec,
                static_cast<int>(now.tv_nsec / 1000000)};
}

std::uint32_t LogFile::threadId() noexcept {
    return static_cast<std::uint32_t>(gettid());
}

std::uint32_t LogFile::processId() noexcept {
    return static_cast<std::uint32_t>(getpid());
}

} // namespace vx
