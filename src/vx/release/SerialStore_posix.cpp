/*
 * Keeps no serial: reading finds none, and storing discards the value.
 */
#include "vx/release/SerialStore.h"

namespace vx::release {

std::optional<std::uint64_t> readHighestSerial() {
    return std::nullopt;
}

void storeHighestSerial(std::uint64_t) {}

} // namespace vx::release
