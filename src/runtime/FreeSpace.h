// How much the calling user may still write on a volume.
//
// One small interface; the source file per system is chosen by CMake. Thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace runtime {

// The bytes the calling user may still write on the volume that holds `folder` (UTF-8,
// an existing folder): quotas and space kept for the administrator are left out, as
// the system counts them. Throws runtime::Exception naming the folder and the system's
// error code when the system cannot tell.
std::uint64_t freeSpace(const std::string& folder);

} // namespace runtime
