// Checks one download against its manifest entry while it streams: each piece is
// hashed as it arrives, and finish() decides once the transfer has ended. One per
// download, on the thread that receives it.
#pragma once

#include "runtime/crypto/Sha256.h"
#include "vx/release/Manifest.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vx::release {

class PayloadCheck {
public:
    // Throws runtime::crypto::CryptoError when the system cannot hash.
    explicit PayloadCheck(Payload expected);

    // Throws PayloadError (TooLong) as soon as more bytes have arrived than the entry
    // lists, so the caller can stop the transfer there; every later call throws it too.
    void add(const void* data, std::size_t size);
    void add(std::string_view bytes) { add(bytes.data(), bytes.size()); }

    // Forgets everything added: the download starts again from its first byte.
    void restart();

    // The verdict on everything added: returns when size and SHA-256 match the entry,
    // throws PayloadError (TooShort, TooLong, Mismatch) otherwise. Once only: the
    // check is spent afterwards.
    void finish();

    std::uint64_t received() const noexcept { return received_; }
    const Payload& expected() const noexcept { return expected_; }

private:
    [[noreturn]] void tooLong() const;

    Payload expected_;
    runtime::crypto::Sha256 hasher_;
    std::uint64_t received_ = 0;
};

} // namespace vx::release
