// ECDSA P-256 verification through CNG: the raw point after a BCRYPT_ECCKEY_BLOB
// header, and the raw r||s as BCryptVerifySignature takes it.
#include "runtime/crypto/EcdsaP256.h"

#include "runtime/win32/Bcrypt.h"

#include <algorithm>
#include <cstring>

namespace runtime::crypto {

namespace {

// Answers of BCryptVerifySignature for a signature that does not verify (ntstatus.h
// clashes with windows.h, so the two codes are spelt out).
constexpr NTSTATUS kInvalidSignature = static_cast<NTSTATUS>(0xC000A000L);
constexpr NTSTATUS kInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);

BCRYPT_ALG_HANDLE provider() {
    static const win32::UniqueAlgorithm algorithm = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        const NTSTATUS status =
            win32::cng().openAlgorithmProvider(&handle, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
        if (!BCRYPT_SUCCESS(status)) {
            throw win32::cngError("cannot open ECDSA P-256", "BCryptOpenAlgorithmProvider", status);
        }
        return win32::UniqueAlgorithm(handle);
    }();
    return algorithm.get();
}

win32::UniqueCryptKey importKey(const P256PublicKey& point) {
    UCHAR blob[sizeof(BCRYPT_ECCKEY_BLOB) + 64];
    BCRYPT_ECCKEY_BLOB header{};
    header.dwMagic = BCRYPT_ECDSA_PUBLIC_P256_MAGIC;
    header.cbKey = 32;
    std::memcpy(blob, &header, sizeof header);
    std::copy(point.begin(), point.end(), blob + sizeof header);
    BCRYPT_KEY_HANDLE key = nullptr;
    const NTSTATUS status = win32::cng().importKeyPair(provider(), nullptr, BCRYPT_ECCPUBLIC_BLOB,
                                                       &key, blob, sizeof blob, 0);
    if (!BCRYPT_SUCCESS(status)) {
        throw win32::cngError("the P-256 public key cannot be imported", "BCryptImportKeyPair",
                              status);
    }
    return win32::UniqueCryptKey(key);
}

} // namespace

bool verifyP256(const P256PublicKey& key, const Sha256Digest& digest, std::string_view signature) {
    if (signature.size() != 64) {
        return false;
    }
    const win32::UniqueCryptKey publicKey = importKey(key);
    Sha256Digest hash = digest;
    UCHAR raw[64];
    std::memcpy(raw, signature.data(), sizeof raw);
    const NTSTATUS status = win32::cng().verifySignature(
        publicKey.get(), nullptr, hash.data(), static_cast<ULONG>(hash.size()), raw, sizeof raw, 0);
    if (BCRYPT_SUCCESS(status)) {
        return true;
    }
    // An r or s out of range is refused as a parameter by some implementations.
    if (status == kInvalidSignature || status == kInvalidParameter) {
        return false;
    }
    throw win32::cngError("ECDSA verification failed", "BCryptVerifySignature", status);
}

} // namespace runtime::crypto
