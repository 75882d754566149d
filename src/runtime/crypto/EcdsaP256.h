// ECDSA verification on the curve P-256 over a SHA-256 digest, by the system's own
// implementation (CNG on Windows, OpenSSL's libcrypto elsewhere).
#pragma once

#include "runtime/crypto/Sha256.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace runtime::crypto {

// A public key: the coordinates X and Y of its point, 32 bytes each, big-endian (the
// uncompressed point without its leading 0x04).
using P256PublicKey = std::array<std::uint8_t, 64>;

// Whether `signature`, the raw r||s (32 bytes each, big-endian), is a signature of
// `digest` by `key`. False for a signature of another length or one that does not
// verify. A key that is not a point of the curve is never taken: the call throws
// CryptoError or answers false. CryptoError also when the system fails. Any thread.
bool verifyP256(const P256PublicKey& key, const Sha256Digest& digest, std::string_view signature);

} // namespace runtime::crypto
