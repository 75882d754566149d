// SHA-256 and ECDSA P-256 verification against fixed vectors: OpenSSL on the host,
// CNG under Wine, the same answers expected of both.
#include "runtime/Hex.h"
#include "runtime/crypto/EcdsaP256.h"
#include "runtime/crypto/Sha256.h"
#include "support/ReleaseVectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using runtime::crypto::CryptoError;
using runtime::crypto::P256PublicKey;
using runtime::crypto::Sha256;
using runtime::crypto::Sha256Digest;
using runtime::crypto::verifyP256;
namespace vectors = testing_support::release_vectors;

// Turns a digest into hex text, so the known answers can be written and compared as plain strings.
std::string hex(const Sha256Digest& digest) {
    return runtime::toHex(digest.data(), digest.size());
}

// Builds a point by copying the decoded bytes into a zero-filled key. std::copy does not check the
// destination, so the hex text must decode to no more bytes than the key holds; fewer bytes leave
// the tail zero.
P256PublicKey key(std::string_view hexText) {
    const std::string raw = vectors::bytes(hexText);
    P256PublicKey point{};
    std::copy(raw.begin(), raw.end(), point.begin());
    return point;
}

// Each expected digest is compared as hex text, so a mismatch shows the whole digest in the
// failure message.
TEST(Sha256, KnownAnswers) {
    EXPECT_EQ(hex(Sha256::of("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(Sha256::of("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Two blocks once padded.
    EXPECT_EQ(hex(Sha256::of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// Step runs 1, 4, 13, 40, 121, 364, 1093, and the cap of 997 then takes over. So after six small
// pieces every piece is 997 bytes, which is not a multiple of 64, and the end of each piece lands
// at a different place inside a block.
TEST(Sha256, PiecesOfAnySizeGiveTheWholeDigest) {
    // A million "a" fed in pieces that straddle the 64-byte blocks, with empty pieces.
    const std::string chunk(997, 'a');
    Sha256 hasher;
    std::size_t fed = 0;
    std::size_t step = 1;
    while (fed < 1000000) {
        // The last piece is cut to what remains, so exactly 1000000 bytes go in whatever the step
        // reaches.
        const std::size_t n = std::min({step, chunk.size(), 1000000 - fed});
        hasher.update(chunk.data(), n);
        // A zero-length update between pieces must leave the running state untouched.
        hasher.update(chunk.data(), 0);
        fed += n;
        step = step * 3 + 1;
    }
    EXPECT_EQ(hex(hasher.finish()),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// "ab" goes in before the move and "c" after it, through both move construction and move
// assignment. The digest must therefore equal the one for "abc" above, which proves the partial
// block moved with the object.
TEST(Sha256, SpentAfterFinishAndMovable) {
    Sha256 first;
    first.update("ab");
    Sha256 moved = std::move(first);
    moved.update("c");
    Sha256 assigned;
    assigned = std::move(moved);
    EXPECT_EQ(hex(assigned.finish()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Once finish has run, the hasher is spent: both further updates and a second finish throw
    // rather than giving a digest of nothing.
    EXPECT_THROW(assigned.update("more"), CryptoError);
    EXPECT_THROW(assigned.finish(), CryptoError);
}

TEST(EcdsaP256, VerifiesOpenSslSignature) {
    // Pinning the message digest first means a failure below is about the signature, not about
    // hashing the message.
    const Sha256Digest digest = Sha256::of(vectors::kMessage);
    EXPECT_EQ(hex(digest), "c03905fcdab297513a620ec81ed46ca44ddb62d41cbbd83eb4a5a3592be26a69");
    EXPECT_TRUE(
        verifyP256(key(vectors::kKeyA), digest, vectors::bytes(vectors::kMessageSignatureA)));
    EXPECT_TRUE(verifyP256(key(vectors::kKeyA), Sha256::of(vectors::kManifest),
                           vectors::bytes(vectors::kManifestSignatureA)));
    EXPECT_TRUE(verifyP256(key(vectors::kKeyB), Sha256::of(vectors::kManifest),
                           vectors::bytes(vectors::kManifestSignatureB)));
}

TEST(EcdsaP256, RefusesWhatWasNotSigned) {
    const P256PublicKey a = key(vectors::kKeyA);
    const std::string signature = vectors::bytes(vectors::kMessageSignatureA);
    const Sha256Digest digest = Sha256::of(vectors::kMessage);

    // The same signature and digest under the other key must fail, so verification really depends
    // on the key.
    EXPECT_FALSE(verifyP256(key(vectors::kKeyB), digest, signature)) << "another key";

    std::string message(vectors::kMessage);
    message[4] ^= 0x01;
    EXPECT_FALSE(verifyP256(a, Sha256::of(message), signature)) << "a bit of the message";

    // The signature is treated as two 32-byte halves: r is bytes 0 to 31 and s is bytes 32 to 63.
    // So bits 0 and 7 are the ends of r's first byte, 255 and 256 sit on either side of the split,
    // and 511 is s's last bit.
    for (const std::size_t bit : {0u, 7u, 255u, 256u, 300u, 511u}) {
        std::string flipped = signature;
        // The byte is bit / 8 and the mask is 1 << bit % 8; for bit 300 that is byte 37 with mask
        // 0x10.
        flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
        EXPECT_FALSE(verifyP256(a, digest, flipped)) << "signature bit " << bit;
    }

    // A 64-byte signature is required: 63, 0 and 65 bytes are all refused with false, not an
    // exception.
    EXPECT_FALSE(verifyP256(a, digest, signature.substr(0, 63))) << "truncated";
    EXPECT_FALSE(verifyP256(a, digest, "")) << "empty";
    EXPECT_FALSE(verifyP256(a, digest, signature + '\0')) << "one byte more";

    // r or s out of range: zero, or the group order itself.
    const std::string order =
        vectors::bytes("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    const std::string zero(32, '\0');
    // The four cases are r zero, s zero, r equal to the order, and both halves zero. Each keeps
    // the other half valid, so only the range check can reject it.
    for (const std::string& odd : {zero + signature.substr(32), signature.substr(0, 32) + zero,
                                   order + signature.substr(32), std::string(64, '\0')}) {
        EXPECT_FALSE(verifyP256(a, digest, odd));
    }
}

// Flipping one bit of the last key byte is expected to take the point off the curve. The call may
// throw CryptoError or return false; the test accepts either, but never true.
TEST(EcdsaP256, KeyOffTheCurveNeverVerifies) {
    P256PublicKey bent = key(vectors::kKeyA);
    bent[63] ^= 0x01;
    bool verified = false;
    try {
        verified = verifyP256(bent, Sha256::of(vectors::kMessage),
                              vectors::bytes(vectors::kMessageSignatureA));
    } catch (const CryptoError&) {
        // refused at import: as good as not verified
    }
    EXPECT_FALSE(verified);
}

} // namespace
