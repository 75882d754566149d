// The public keys that may sign a release manifest. A build holds one or more (more
// while a key is being replaced), from the build option BRIVOLA_RELEASE_KEYS.
#pragma once

#include "runtime/crypto/EcdsaP256.h"

#include <string>
#include <string_view>
#include <vector>

namespace vx::release {

struct ReleaseKey {
    runtime::crypto::P256PublicKey point{};
    // What a manifest's "key" line names: releaseKeyId(point).
    std::string id;
};

// The id of a key: the first 8 bytes of SHA-256 over its uncompressed point
// (0x04 || X || Y), as 16 lower-case hexadecimal digits.
std::string releaseKeyId(const runtime::crypto::P256PublicKey& point);

// A key written as hexadecimal digits (either case): X || Y, 128 digits, or the
// uncompressed point with its leading "04", 130 digits. Throws VXException otherwise.
ReleaseKey parseReleaseKey(std::string_view hex);

// Keys separated by white space, commas or semicolons; a key given twice counts once.
// Empty text, no keys. Throws VXException for a piece that is not a key.
std::vector<ReleaseKey> parseReleaseKeys(std::string_view text);

// The keys this build trusts; empty for a build made without them, which checks no
// manifest. Read once; any thread.
const std::vector<ReleaseKey>& builtInReleaseKeys();

} // namespace vx::release
