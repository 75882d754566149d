#include "runtime/FreeSpace.h"

#include "runtime/win32/SystemError.h"
#include "runtime/win32/WinText.h"

#include <windows.h>

namespace runtime {

std::uint64_t freeSpace(const std::string& folder) {
    // The first number is what this user may use (quotas included), the one we want.
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(win32::widen(folder).c_str(), &available, nullptr, nullptr)) {
        throw win32::SystemError::last("Cannot read the free space of " + folder,
                                       "GetDiskFreeSpaceExW");
    }
    return available.QuadPart;
}

} // namespace runtime
