#include "vx/release/PayloadCheck.h"

#include "runtime/Format.h"
#include "runtime/Hex.h"
#include "vx/release/ReleaseError.h"

#include <algorithm>

namespace vx::release {

PayloadCheck::PayloadCheck(Payload expected) : expected_(std::move(expected)) {}

void PayloadCheck::tooLong() const {
    throw PayloadError(PayloadError::Reason::TooLong, expected_.address,
                       runtime::format("{} failed its integrity check: more than the {} bytes "
                                       "the release manifest lists",
                                       expected_.address, expected_.size));
}

void PayloadCheck::add(const void* data, std::size_t size) {
    if (size > expected_.size - std::min(received_, expected_.size)) {
        received_ += size;
        tooLong();
    }
    received_ += size;
    hasher_.update(data, size);
}

void PayloadCheck::restart() {
    hasher_ = runtime::crypto::Sha256();
    received_ = 0;
}

void PayloadCheck::finish() {
    if (received_ > expected_.size) {
        tooLong();
    }
    if (received_ < expected_.size) {
        throw PayloadError(PayloadError::Reason::TooShort, expected_.address,
                           runtime::format("{} failed its integrity check: {} bytes, the release "
                                           "manifest lists {}",
                                           expected_.address, received_, expected_.size));
    }
    const auto digest = hasher_.finish();
    if (digest != expected_.sha256) {
        throw PayloadError(
            PayloadError::Reason::Mismatch, expected_.address,
            runtime::format("{} failed its integrity check: SHA-256 {}, the release manifest "
                            "lists {}",
                            expected_.address, runtime::toHex(digest.data(), digest.size()),
                            runtime::toHex(expected_.sha256.data(), expected_.sha256.size())));
    }
}

} // namespace vx::release
