// CNG (bcrypt) for the program: its functions, owners for its handles, and a failed
// CNG call as an error.
//
// bcrypt.dll is not imported. It is not among the libraries Windows 7 always takes from
// its own folder (KnownDLLs), and an import is resolved before the program's first line
// runs, so a bcrypt.dll planted beside a downloaded program would be loaded in its
// place. The functions come from the system folder's copy, loaded on first use.
#pragma once

#include "runtime/Format.h"
#include "runtime/Hex.h"
#include "runtime/crypto/Sha256.h"
#include "runtime/win32/Handle.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstdint>

namespace runtime::win32 {

struct Cng {
    decltype(&BCryptOpenAlgorithmProvider) openAlgorithmProvider;
    decltype(&BCryptCloseAlgorithmProvider) closeAlgorithmProvider;
    decltype(&BCryptGetProperty) getProperty;
    decltype(&BCryptCreateHash) createHash;
    decltype(&BCryptHashData) hashData;
    decltype(&BCryptFinishHash) finishHash;
    decltype(&BCryptDestroyHash) destroyHash;
    decltype(&BCryptImportKeyPair) importKeyPair;
    decltype(&BCryptVerifySignature) verifySignature;
    decltype(&BCryptDestroyKey) destroyKey;
};

// The functions of the system folder's bcrypt.dll, loaded by the first call (any
// thread). Throws crypto::CryptoError when the library or one of them is missing.
const Cng& cng();

struct AlgorithmTraits {
    using value_type = BCRYPT_ALG_HANDLE;
    static BCRYPT_ALG_HANDLE invalid() noexcept { return nullptr; }
    static void close(BCRYPT_ALG_HANDLE h) noexcept { cng().closeAlgorithmProvider(h, 0); }
};

struct HashTraits {
    using value_type = BCRYPT_HASH_HANDLE;
    static BCRYPT_HASH_HANDLE invalid() noexcept { return nullptr; }
    static void close(BCRYPT_HASH_HANDLE h) noexcept { cng().destroyHash(h); }
};

struct CryptKeyTraits {
    using value_type = BCRYPT_KEY_HANDLE;
    static BCRYPT_KEY_HANDLE invalid() noexcept { return nullptr; }
    static void close(BCRYPT_KEY_HANDLE h) noexcept { cng().destroyKey(h); }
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
