// Fuzz target for the release manifest's parser and verifier. For any bytes:
//   - parse() either throws ManifestError or gives a manifest that, written out again
//     in the format, is exactly the input (the format has one spelling), whose every
//     payload is found by its address, and whose key id readKeyId() also reads;
//   - verifyManifest() with a fixed key and signature throws ManifestError, or accepts,
//     and then the input is the one manifest that signature was made for.
// Anything else aborts so that the fuzzer reports it.
#include "runtime/Hex.h"
#include "support/ReleaseVectors.h"
#include "vx/release/ManifestVerifier.h"
#include "vx/release/ReleaseError.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace vectors = testing_support::release_vectors;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_manifest: %s\n", what);
    std::abort();
}

std::string write(const vx::release::Manifest& manifest) {
    std::string text = "brivola-release-manifest 1\nkey " + manifest.keyId() + "\nserial " +
                       std::to_string(manifest.serial()) + "\n";
    for (const auto& payload : manifest.payloads()) {
        text += "payload " + payload.address + " " + std::to_string(payload.size) + " " +
                runtime::toHex(payload.sha256.data(), payload.sha256.size()) + "\n";
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        const auto manifest = vx::release::Manifest::parse(input);
        if (write(manifest) != input) {
            fail("a parsed manifest is not its input written out again");
        }
        for (const auto& payload : manifest.payloads()) {
            if (manifest.find(payload.address) != &payload) {
                fail("a listed payload is not found by its address");
            }
        }
        if (vx::release::Manifest::readKeyId(input) != manifest.keyId()) {
            fail("readKeyId reads another key id than parse");
        }
    } catch (const vx::release::ManifestError& error) {
        if (error.reason() != vx::release::ManifestError::Reason::Malformed) {
            fail("parse refused with another reason than Malformed");
        }
    }

    static const std::vector<vx::release::ReleaseKey> keys = {
        vx::release::parseReleaseKey(vectors::kKeyA)};
    static const std::string signature = vectors::bytes(vectors::kManifestSignatureA);
    try {
        vx::release::verifyManifest(input, signature, keys);
        if (input != vectors::kManifest) {
            fail("a manifest the signature was not made for was accepted");
        }
    } catch (const vx::release::ManifestError&) {
    }
    return 0;
}
