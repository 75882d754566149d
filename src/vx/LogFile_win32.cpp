/*
 * The Windows sources of the log's local time, thread id and process id.
 */
#include "vx/LogFile.h"

#include <windows.h>

namespace vx {

LogFile::Time LogFile::localTime() noexcept {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // SYSTEMTIME already counts years in full and months from 1, so its fields map straight
    // across.
    return Time{now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                now.wMinute, now.wSecond, now.wMilliseconds};
}

std::uint32_t LogFile::threadId() noexcept {
    return GetCurrentThreadId();
}

std::uint32_t LogFile::processId() noexcept {
    return GetCurrentProcessId();
}

} // namespace vx
