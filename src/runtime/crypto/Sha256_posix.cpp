// SHA-256 through OpenSSL's EVP interface.
#include "runtime/crypto/Sha256.h"

#include <openssl/evp.h>

namespace runtime::crypto {

// Holds the OpenSSL digest context. A null context marks a spent hasher, and a moved-from Sha256
// has no State at all, so update() and finish() refuse both.
struct Sha256::State {
    struct Free {
        void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->context.reset(EVP_MD_CTX_new());
    if (!state_->context || EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1) {
        throw CryptoError("cannot start a SHA-256 computation (OpenSSL)");
    }
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
    if (!state_ || !state_->context) {
        throw CryptoError("SHA-256: more bytes after the digest was taken");
    }
    // An empty piece is a no-op and never reaches OpenSSL.
    if (size != 0 && EVP_DigestUpdate(state_->context.get(), data, size) != 1) {
        throw CryptoError("SHA-256: hashing failed (OpenSSL)");
    }
}

Sha256Digest Sha256::finish() {
    if (!state_ || !state_->context) {
        throw CryptoError("SHA-256: the digest was already taken");
    }
    Sha256Digest digest{};
    unsigned int size = 0;
    const int ok = EVP_DigestFinal_ex(state_->context.get(), digest.data(), &size);
    // The context is freed before the result is checked, so the hasher is spent whether finishing
    // worked or not.
    state_->context.reset();
    // A digest length other than 32 also counts as a failure.
    if (ok != 1 || size != digest.size()) {
        throw CryptoError("SHA-256: finishing failed (OpenSSL)");
    }
    return digest;
}

// Throws CryptoError from any of its three steps; nothing is returned on failure.
Sha256Digest Sha256::of(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

} // namespace runtime::crypto
