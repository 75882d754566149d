// The release manifest: every payload the program may fetch and then run, unpack or
// play, each by its full address with its size and SHA-256, under a release serial and
// the id of the key that signs it. The text format is documented in
// docs/content-server.md; parse() is strict: one spelling per manifest, nothing it does
// not know. A Manifest is a plain value, safe to share for reading.
#pragma once

#include "runtime/crypto/Sha256.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vx::release {

// A manifest larger than this is refused unread.
inline constexpr std::size_t kMaxManifestSize = 1024 * 1024;

struct Payload {
    std::string address; // an http or https address in its canonical form (runtime::Uri)
    std::uint64_t size = 0;
    runtime::crypto::Sha256Digest sha256{};
};

class Manifest {
public:
    // Throws ManifestError (Malformed) naming the line at fault.
    static Manifest parse(std::string_view text);

    // The key id the manifest names, from its first two lines only: what the verifier
    // needs before the signature is checked and the rest is read. Throws ManifestError
    // (Malformed) when those lines break the format.
    static std::string readKeyId(std::string_view text);

    const std::string& keyId() const noexcept { return keyId_; }
    std::uint64_t serial() const noexcept { return serial_; }
    const std::vector<Payload>& payloads() const noexcept { return payloads_; }

    // The entry for `address`, compared in canonical form ("http://h:80/p" finds
    // "http://h/p"); null when the manifest does not list it or the text is not an http
    // or https address. Valid as long as the manifest.
    const Payload* find(std::string_view address) const;
    // The same, but throws PayloadError (NotListed) in place of null.
    const Payload& require(std::string_view address) const;

private:
    std::string keyId_;
    std::uint64_t serial_ = 0;
    std::vector<Payload> payloads_;
    std::map<std::string, std::size_t, std::less<>> index_;
};

} // namespace vx::release
