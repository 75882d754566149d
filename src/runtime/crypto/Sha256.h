// SHA-256 over bytes fed in pieces, by the system's own implementation: CNG on
// Windows (BCryptCreateHash and its siblings, which Windows 7 has), OpenSSL's
// libcrypto elsewhere.
#pragma once

#include "runtime/Exception.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace runtime::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The system's cryptography failed or refused its input (not: a signature that does
// not verify, which is an answer).
class CryptoError : public runtime::Exception {
public:
    using runtime::Exception::Exception;
};

// One hash computation. Move-only; one thread at a time. Every member throws
// CryptoError when the system fails; after finish() the hasher is spent, and update()
// and finish() throw CryptoError.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(const void* data, std::size_t size);
    void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
    Sha256Digest finish();

    static Sha256Digest of(std::string_view bytes);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace runtime::crypto
