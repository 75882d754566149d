/*
 * Decides whether fetched manifest bytes may be trusted, checking in a fixed order: present,
 * signed, key id read from the first two lines, key held, signature 64 bytes, and ECDSA P-256
 * verification over the SHA-256 of the exact bytes. Only then is the whole text parsed.
 * acceptSerial separately applies the rule that the release serial never goes down.
 */
#include "vx/release/ManifestVerifier.h"

#include "runtime/Format.h"
#include "runtime/crypto/EcdsaP256.h"
#include "vx/release/ReleaseError.h"

#include <algorithm>
#include <exception>

namespace vx::release {

namespace {

[[noreturn]] void refuse(ManifestError::Reason reason, const std::string& message,
                         std::exception_ptr cause = nullptr) {
    throw ManifestError(reason, message, std::move(cause));
}

} // namespace

Manifest verifyManifest(std::optional<std::string_view> manifest,
                        std::optional<std::string_view> signature,
                        const std::vector<ReleaseKey>& keys) {
    using Reason = ManifestError::Reason;
    if (!manifest) {
        refuse(Reason::Missing, "The release manifest could not be fetched");
    }
    if (!signature || signature->empty()) {
        refuse(Reason::Unsigned, "The release manifest is not signed");
    }
    // Only the header and key line are read before the signature holds; a malformed pair throws
    // here as Malformed.
    const std::string keyId = Manifest::readKeyId(*manifest);
    const auto key =
        std::find_if(keys.begin(), keys.end(), [&](const ReleaseKey& k) { return k.id == keyId; });
    if (key == keys.end()) {
        refuse(Reason::UnknownKey,
               runtime::format("The release manifest is signed by key {}, which this program "
                               "does not trust",
                               keyId));
    }
    // The length is checked only after the key is found, so an untrusted key is reported before a
    // wrong signature length.
    if (signature->size() != 64) {
        refuse(Reason::BadSignature,
               runtime::format("The release manifest's signature is {} bytes, not 64",
                               signature->size()));
    }
    bool verified = false;
    // An exception from the check becomes BadSignature, with the original kept as its cause.
    try {
        verified = runtime::crypto::verifyP256(key->point, runtime::crypto::Sha256::of(*manifest),
                                               *signature);
    } catch (const runtime::Exception&) {
        refuse(Reason::BadSignature, "The release manifest's signature cannot be checked",
               std::current_exception());
    }
    if (!verified) {
        refuse(
            Reason::BadSignature,
            runtime::format("The release manifest's signature does not verify with key {}", keyId));
    }
    // Parses the same bytes that were hashed and verified.
    return Manifest::parse(*manifest);
}

std::uint64_t acceptSerial(std::uint64_t serial, std::optional<std::uint64_t> highestSeen) {
    if (highestSeen && serial < *highestSeen) {
        throw ManifestError(ManifestError::Reason::RolledBack,
                            runtime::format("The release manifest's serial {} is older than {}, "
                                            "which this user has already seen",
                                            serial, *highestSeen));
    }
    // Example: with highestSeen 7, serial 9 returns 9, serial 7 returns 7 and serial 5 throws
    // above; with no highestSeen, the serial itself is returned.
    return highestSeen ? std::max(serial, *highestSeen) : serial;
}

} // namespace vx::release
