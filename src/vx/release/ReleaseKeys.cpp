/*
 * Turns hexadecimal text into ReleaseKey values, each holding its point and the short id a
 * manifest names. parseReleaseKeys splits the text and hands each piece to parseReleaseKey, which
 * checks the length and computes the id through releaseKeyId. builtInReleaseKeys parses the build
 * option on its first call and keeps the result for the rest of the process.
 */
#include "vx/release/ReleaseKeys.h"

#include "BuildConfig.h"
#include "runtime/Format.h"
#include "runtime/Hex.h"
#include "vx/Exception.h"

#include <algorithm>

namespace vx::release {

std::string releaseKeyId(const runtime::crypto::P256PublicKey& point) {
    runtime::crypto::Sha256 hasher;
    // The hash also covers the 0x04 prefix, so a key gets the same id whether or not it was
    // written with its "04".
    const std::uint8_t uncompressed = 0x04;
    hasher.update(&uncompressed, 1);
    hasher.update(point.data(), point.size());
    const auto digest = hasher.finish();
    return runtime::toHex(digest.data(), 8);
}

ReleaseKey parseReleaseKey(std::string_view hex) {
    std::string_view digits = hex;
    // Only a 130-digit text loses a leading "04". A 128-digit text that starts with 04 keeps those
    // digits as part of X.
    if (digits.size() == 130 && digits.substr(0, 2) == "04") {
        digits.remove_prefix(2);
    }
    const auto bytes = runtime::fromHex(digits);
    ReleaseKey key;
    if (!bytes || bytes->size() != key.point.size()) {
        throw VXException(runtime::format(
            "\"{}\" is not a P-256 public key (128 hexadecimal digits X||Y, or 130 with \"04\" "
            "before them)",
            hex));
    }
    std::copy(bytes->begin(), bytes->end(), key.point.begin());
    key.id = releaseKeyId(key.point);
    return key;
}

std::vector<ReleaseKey> parseReleaseKeys(std::string_view text) {
    std::vector<ReleaseKey> keys;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of(" \t\r\n,;", start);
        const std::string_view piece =
            text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        if (!piece.empty()) {
            ReleaseKey key = parseReleaseKey(piece);
            if (std::none_of(keys.begin(), keys.end(),
                             [&](const ReleaseKey& k) { return k.id == key.id; })) {
                keys.push_back(std::move(key));
            }
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return keys;
}

const std::vector<ReleaseKey>& builtInReleaseKeys() {
    static const std::vector<ReleaseKey> keys = parseReleaseKeys(build::kReleaseKeys);
    return keys;
}

} // namespace vx::release
