// Whether a fetched release manifest may be trusted: its detached signature, the key
// that made it, its format, and the rule that a release never goes back.
#pragma once

#include "vx/release/Manifest.h"
#include "vx/release/ReleaseKeys.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vx::release {

// The manifest `manifest` (none: it could not be fetched) under `signature` (the raw
// r||s of ECDSA P-256 over SHA-256 of the manifest's bytes; none or empty: unsigned),
// checked against `keys`. The signature is checked before anything past the manifest's
// key line is read. Throws ManifestError: Missing, Unsigned, Malformed (the header
// lines, or the rest once the signature holds), UnknownKey (the key line names none of
// `keys`), BadSignature (not 64 bytes, or it does not verify).
Manifest verifyManifest(std::optional<std::string_view> manifest,
                        std::optional<std::string_view> signature,
                        const std::vector<ReleaseKey>& keys);

// The serial rule: a release whose serial is below the highest this user has seen
// (`highestSeen`, none before the first) is refused with ManifestError (RolledBack);
// the same serial again is fine. Returns the highest serial to keep from now on.
std::uint64_t acceptSerial(std::uint64_t serial, std::optional<std::uint64_t> highestSeen);

} // namespace vx::release
