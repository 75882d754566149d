// The highest release serial this user has accepted, which the serial rule compares a
// new manifest's with (acceptSerial). Windows keeps it per user as HKCU\Software\VXI
// "ReleaseSerial" (REG_QWORD); on POSIX nothing is kept: none is read, and storing
// does nothing. Any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace vx::release {

// None when nothing is stored yet (or the value is not a REG_QWORD).
std::optional<std::uint64_t> readHighestSerial();

// Throws VXException, the system's error as its cause, when it cannot be written.
void storeHighestSerial(std::uint64_t serial);

} // namespace vx::release
