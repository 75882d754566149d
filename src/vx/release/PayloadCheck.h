// Checks one download against its manifest entry while it streams: each piece is
// counted as it arrives, and finish() decides once the transfer has ended. One per
// download; add() and finish() are called from one thread (the one that receives).
//
// Hashing costs about as much as receiving and writing the bytes, so a large payload
// is hashed on a thread of the check's own, beside the transfer: add() copies each
// piece into one of a few fixed buffers and hands full buffers over. Memory stays
// within those buffers whatever the payload's size. A payload smaller than one buffer
// never starts the thread.
#pragma once

#include "runtime/crypto/Sha256.h"
#include "vx/release/Manifest.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace vx::release {

class PayloadCheck {
public:
    // Throws runtime::crypto::CryptoError when the system cannot hash.
    explicit PayloadCheck(Payload expected);
    // Stops the hashing thread, if any, without a verdict.
    ~PayloadCheck();
    PayloadCheck(const PayloadCheck&) = delete;
    PayloadCheck& operator=(const PayloadCheck&) = delete;

    // Throws PayloadError (TooLong) as soon as more bytes have arrived than the entry
    // lists, so the caller can stop the transfer there; every later call throws it too.
    // A failure of the system's hashing (CryptoError) surfaces here or in finish().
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

    // The size of one hand-over buffer: payloads up to this size are hashed in finish(),
    // on the caller's thread.
    static constexpr std::size_t bufferSize = 256 * 1024;

private:
    [[noreturn]] void tooLong() const;

    class Hashing;

    Payload expected_;
    std::uint64_t received_ = 0;
    std::unique_ptr<Hashing> hashing_;
};

} // namespace vx::release
