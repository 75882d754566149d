// SHA-256 through CNG. BCryptHash would do it in one call but is Windows 10 only; the
// create/hash/finish trio is there since Vista. Before Windows 8 the hash object's
// memory must come from the caller, so it always does.
#include "runtime/crypto/Sha256.h"

#include "runtime/win32/Bcrypt.h"

#include <vector>

namespace runtime::crypto {

namespace {

// One provider for the process: opening one is slow, and a provider serves any
// number of hashes on any threads.
BCRYPT_ALG_HANDLE provider() {
    static const win32::UniqueAlgorithm algorithm = [] {
        BCRYPT_ALG_HANDLE handle = nullptr;
        const NTSTATUS status =
            win32::cng().openAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        if (!BCRYPT_SUCCESS(status)) {
            throw win32::cngError("cannot open SHA-256", "BCryptOpenAlgorithmProvider", status);
        }
        return win32::UniqueAlgorithm(handle);
    }();
    return algorithm.get();
}

} // namespace

struct Sha256::State {
    // The hash lives in `object`: declared first, so it goes after the hash.
    std::vector<UCHAR> object;
    win32::UniqueHash hash;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    const BCRYPT_ALG_HANDLE algorithm = provider();
    DWORD objectSize = 0;
    ULONG got = 0;
    NTSTATUS status =
        win32::cng().getProperty(algorithm, BCRYPT_OBJECT_LENGTH,
                                 reinterpret_cast<PUCHAR>(&objectSize), sizeof objectSize, &got, 0);
    if (!BCRYPT_SUCCESS(status)) {
        throw win32::cngError("cannot size a SHA-256 computation", "BCryptGetProperty", status);
    }
    state_->object.resize(objectSize);
    BCRYPT_HASH_HANDLE hash = nullptr;
    status =
        win32::cng().createHash(algorithm, &hash, state_->object.data(), objectSize, nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(status)) {
        throw win32::cngError("cannot start a SHA-256 computation", "BCryptCreateHash", status);
    }
    state_->hash.reset(hash);
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
    if (!state_ || !state_->hash) {
        throw CryptoError("SHA-256: more bytes after the digest was taken");
    }
    // BCryptHashData takes a ULONG count: feed larger pieces in slices.
    auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    while (size > 0) {
        const ULONG slice = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
        const NTSTATUS status = win32::cng().hashData(state_->hash.get(), bytes, slice, 0);
        if (!BCRYPT_SUCCESS(status)) {
            throw win32::cngError("SHA-256: hashing failed", "BCryptHashData", status);
        }
        bytes += slice;
        size -= slice;
    }
}

Sha256Digest Sha256::finish() {
    if (!state_ || !state_->hash) {
        throw CryptoError("SHA-256: the digest was already taken");
    }
    Sha256Digest digest{};
    const NTSTATUS status = win32::cng().finishHash(state_->hash.get(), digest.data(),
                                                    static_cast<ULONG>(digest.size()), 0);
    state_->hash.reset();
    if (!BCRYPT_SUCCESS(status)) {
        throw win32::cngError("SHA-256: finishing failed", "BCryptFinishHash", status);
    }
    return digest;
}

Sha256Digest Sha256::of(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

} // namespace runtime::crypto
