// Verifying a fetched manifest: signature, key, format, in that order; the keys a
// build is given; the rule that a release never goes back.
#include "vx/release/ManifestVerifier.h"
#include "support/ReleaseVectors.h"
#include "vx/Exception.h"
#include "vx/release/ReleaseError.h"
#include "vx/release/ReleaseKeys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

namespace {

using testing::HasSubstr;
using vx::release::acceptSerial;
using vx::release::ManifestError;
using vx::release::parseReleaseKey;
using vx::release::parseReleaseKeys;
using vx::release::ReleaseKey;
using vx::release::verifyManifest;
using Reason = ManifestError::Reason;
namespace vectors = testing_support::release_vectors;

// Parsed on first use and kept for the rest of the run, so every test compares against the same
// ReleaseKey; a throw from parseReleaseKey here fails whichever test first asks for it.
const ReleaseKey& keyA() {
    static const ReleaseKey key = parseReleaseKey(vectors::kKeyA);
    return key;
}
// The second vector key: the cases use it both as a held key that did not sign the manifest and as
// the signer of signatureB.
const ReleaseKey& keyB() {
    static const ReleaseKey key = parseReleaseKey(vectors::kKeyB);
    return key;
}

// The reason verifyManifest refuses with, and its message; none when it accepts.
std::optional<std::pair<Reason, std::string>> refusal(std::optional<std::string_view> manifest,
                                                      std::optional<std::string_view> signature,
                                                      const std::vector<ReleaseKey>& keys) {
    // Turns the throwing API into a value so the table cases can compare reason and message; an
    // exception of any other type than ManifestError is not caught here and fails the test.
    try {
        verifyManifest(manifest, signature, keys);
        return std::nullopt;
    } catch (const ManifestError& error) {
        return std::make_pair(error.reason(), std::string(error.what()));
    }
}

TEST(ReleaseKeys, ReadsEveryWayOfWritingAKey) {
    EXPECT_EQ(keyA().id, vectors::kKeyAId);
    EXPECT_EQ(keyB().id, vectors::kKeyBId);
    // The parser must read the same point from the bare hex, from the hex with a leading "04", and
    // from the hex in upper case.
    std::string upper(vectors::kKeyA);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    EXPECT_EQ(parseReleaseKey("04" + std::string(vectors::kKeyA)).point, keyA().point);
    EXPECT_EQ(parseReleaseKey(upper).point, keyA().point);

    const std::string a(vectors::kKeyA);
    const std::string b(vectors::kKeyB);
    // Space, comma, newline, semicolon and tab all separate entries; the third entry repeats key
    // A, so three entries give two keys, kept in the order they first appear: A, then B.
    const auto keys = parseReleaseKeys(" " + a + ",\n04" + b + ";" + a + "\t");
    ASSERT_EQ(keys.size(), 2u); // a key given twice counts once
    EXPECT_EQ(keys[0].id, vectors::kKeyAId);
    EXPECT_EQ(keys[1].id, vectors::kKeyBId);
    // An empty or blank list yields no keys instead of throwing, which is how a build without keys
    // is written.
    EXPECT_TRUE(parseReleaseKeys("").empty());
    EXPECT_TRUE(parseReleaseKeys(" \n").empty());

    // The bad forms: one byte short (two hex digits dropped), one byte long, a "05" prefix, the
    // right length ending in a non-hex "g", and nothing at all.
    for (const std::string& bad :
         {a.substr(2), a + "00", "05" + a, a.substr(1) + "g", std::string("")}) {
        EXPECT_THROW(parseReleaseKey(bad), vx::VXException) << bad;
    }
    // One bad entry makes the whole list fail; it is not skipped.
    EXPECT_THROW(parseReleaseKeys(a + " nonsense"), vx::VXException);
}

TEST(ManifestVerifier, AcceptsTheSignedManifest) {
    const std::string signature = vectors::bytes(vectors::kManifestSignatureA);
    // Serial 7 and two payloads are what the vector manifest lists.
    const auto manifest = verifyManifest(vectors::kManifest, signature, {keyA()});
    EXPECT_EQ(manifest.serial(), 7u);
    EXPECT_EQ(manifest.payloads().size(), 2u);
    // While a key is replaced the build holds both; the manifest names the one it uses.
    EXPECT_EQ(verifyManifest(vectors::kManifest, signature, {keyB(), keyA()}).serial(), 7u);
}

TEST(ManifestVerifier, RefusesWhatCannotBeTrusted) {
    const std::string manifest(vectors::kManifest);
    const std::string signature = vectors::bytes(vectors::kManifestSignatureA);
    // '7' is 0x37 and '6' is 0x36, so flipping bit 0 of the digit changes the serial; "serial " is
    // 7 characters, so find + 7 is the digit itself.
    std::string serialChanged = manifest; // "serial 7" -> "serial 6": one bit
    serialChanged[serialChanged.find("serial 7") + 7] ^= 0x01;
    std::string payloadChanged = manifest; // a digit of a size: one bit
    // In " 22 " the index + 2 is the second '2' (0x32); flipping bit 0 gives '3', so the listed
    // size reads 23.
    payloadChanged[payloadChanged.find(" 22 ") + 2] ^= 0x01;
    std::string signatureFlipped = signature;
    signatureFlipped[40] ^= 0x10;

    struct Case {
        const char* name;
        std::optional<std::string_view> manifest;
        std::optional<std::string_view> signature;
        std::vector<ReleaseKey> keys;
        Reason reason;
        const char* says;
    };
    const std::string signatureB = vectors::bytes(vectors::kManifestSignatureB);
    // The expected messages show the signature must be exactly 64 bytes; 63 or 65 bytes is
    // BadSignature, not Unsigned, since something was given.
    const std::string truncated = signature.substr(0, 63);
    const std::string longer = signature + '\0';
    const std::string brokenSignature = vectors::bytes(vectors::kBrokenManifestSignatureA);
    const std::string notAManifest = "<html>404</html>\n";
    // With keys A and B both held, signatureB still fails: the verifier uses only the key the
    // manifest names, and tries no other held key.
    const Case cases[] = {
        {"not fetched", std::nullopt, signature, {keyA()}, Reason::Missing, "could not be fetched"},
        {"no signature", manifest, std::nullopt, {keyA()}, Reason::Unsigned, "not signed"},
        {"empty signature", manifest, "", {keyA()}, Reason::Unsigned, "not signed"},
        {"key not held",
         manifest,
         signature,
         {keyB()},
         Reason::UnknownKey,
         "signed by key 45eb7e4c74a9bb1b, which this program does not trust"},
        {"no keys at all", manifest, signature, {}, Reason::UnknownKey, "does not trust"},
        {"signed by another key than named",
         manifest,
         signatureB,
         {keyA(), keyB()},
         Reason::BadSignature,
         "does not verify with key 45eb7e4c74a9bb1b"},
        {"a bit of the serial",
         serialChanged,
         signature,
         {keyA()},
         Reason::BadSignature,
         "does not verify"},
        {"a bit of a size",
         payloadChanged,
         signature,
         {keyA()},
         Reason::BadSignature,
         "does not verify"},
        {"a bit of the signature",
         manifest,
         signatureFlipped,
         {keyA()},
         Reason::BadSignature,
         "does not verify"},
        {"truncated signature",
         manifest,
         truncated,
         {keyA()},
         Reason::BadSignature,
         "63 bytes, not 64"},
        {"longer signature", manifest, longer, {keyA()}, Reason::BadSignature, "65 bytes"},
        {"not a manifest", notAManifest, signature, {keyA()}, Reason::Malformed, "line 1"},
        {"signed, but malformed past the key line",
         vectors::kBrokenManifest,
         brokenSignature,
         {keyA()},
         Reason::Malformed,
         "line 6: the SHA-256"},
    };
    // ASSERT_TRUE ends the whole test at the first case that is accepted, since the lines after it
    // dereference refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refused = refusal(c.manifest, c.signature, c.keys);
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(refused->first, c.reason);
        EXPECT_THAT(refused->second, HasSubstr(c.says));
    }
    // The broken manifest's own signature is sound: it is the format that fails.
    std::string broken(vectors::kBrokenManifest);
    // Flipping one bit of the broken manifest turns its Malformed refusal into BadSignature, which
    // shows the signature is checked before the body's format.
    broken[broken.size() - 2] ^= 0x01;
    EXPECT_EQ(refusal(broken, brokenSignature, {keyA()})->first, Reason::BadSignature);
}

TEST(ManifestVerifier, SerialNeverGoesBack) {
    struct Case {
        std::uint64_t serial;
        std::optional<std::uint64_t> highestSeen;
        std::optional<std::uint64_t> keep; // none: refused
    };
    // With nothing seen yet, any serial is kept, 0 included; an equal serial is kept, so the same
    // release can be fetched again; a lower one is refused; the two cases at the 64-bit maximum
    // show the comparison does not wrap.
    const Case cases[] = {
        {7, std::nullopt, 7},
        {0, std::nullopt, 0},
        {7, 7, 7},
        {8, 7, 8},
        {6, 7, std::nullopt},
        {0, 1, std::nullopt},
        {18446744073709551615u, 18446744073709551614u, 18446744073709551615u},
        {18446744073709551614u, 18446744073709551615u, std::nullopt},
    };
    for (const auto& c : cases) {
        // The trace prints a missing highestSeen as 0; only the message is affected.
        SCOPED_TRACE(testing::Message() << c.serial << " after " << c.highestSeen.value_or(0));
        if (c.keep) {
            EXPECT_EQ(acceptSerial(c.serial, c.highestSeen), *c.keep);
            continue;
        }
        try {
            acceptSerial(c.serial, c.highestSeen);
            // Reached only when acceptSerial did not throw for a serial that should be refused.
            ADD_FAILURE() << "accepted";
        } catch (const ManifestError& error) {
            EXPECT_EQ(error.reason(), Reason::RolledBack);
            EXPECT_THAT(error.what(), HasSubstr("older than"));
        }
    }
}

} // namespace
