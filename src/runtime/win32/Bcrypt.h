// Owners for CNG (bcrypt) handles, and a failed CNG call as an error.
#pragma once

#include "runtime/Format.h"
#include "runtime/Hex.h"
#include "runtime/crypto/Sha256.h"
#include "runtime/win32/Handle.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstdint>

namespace runtime::win32 {

struct AlgorithmTraits {
    using value_type = BCRYPT_ALG_HANDLE;
    static BCRYPT_ALG_HANDLE invalid() noexcept { return nullptr; }
    static void close(BCRYPT_ALG_HANDLE h) noexcept { BCryptCloseAlgorithmProvider(h, 0); }
};

struct HashTraits {
    using value_type = BCRYPT_HASH_HANDLE;
    static BCRYPT_HASH_HANDLE invalid() noexcept { return nullptr; }
    static void close(BCRYPT_HASH_HANDLE h) noexcept { BCryptDestroyHash(h); }
};

struct CryptKeyTraits {
    using value_type = BCRYPT_KEY_HANDLE;
    static BCRYPT_KEY_HANDLE invalid() noexcept { return nullptr; }
    static void close(BCRYPT_KEY_HANDLE h) noexcept { BCryptDestroyKey(h); }
};

using UniqueAlgorithm = Unique<AlgorithmTraits>;
using UniqueHash = Unique<HashTraits>;
using UniqueCryptKey = Unique<CryptKeyTraits>;

// CNG answers with NTSTATUS codes, which have no text in the system's message table
// that FormatMessageW reads without ntdll: the code alone, in the form the
// documentation lists them.
inline crypto::CryptoError cngError(const char* what, const char* call, NTSTATUS status) {
    const auto bits = static_cast<std::uint32_t>(status);
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
        static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
    return crypto::CryptoError(
        runtime::format("{} ({}: NTSTATUS 0x{})", what, call, toHex(bytes, sizeof bytes)));
}

} // namespace runtime::win32
