// The release manifest's text format: what parses, what is refused and which line is
// named, and finding a payload by its address.
#include "vx/release/Manifest.h"
#include "runtime/Hex.h"
#include "support/ReleaseVectors.h"
#include "vx/release/ReleaseError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using testing::HasSubstr;
using vx::release::kMaxManifestSize;
using vx::release::Manifest;
using vx::release::ManifestError;
using vx::release::PayloadError;
namespace vectors = testing_support::release_vectors;

// 64 lowercase hex digits, the shape a SHA-256 digest must take; uppercase or another length is
// refused.
const std::string kSha(64, 'a');
const std::string kHead = "brivola-release-manifest 1\nkey 0123456789abcdef\nserial 3\n";

// One payload line: address, decimal size and digest, separated by single spaces and ended by a
// newline.
std::string payloadLine(const std::string& address, const std::string& size = "10") {
    return "payload " + address + " " + size + " " + kSha + "\n";
}

// Parses the shared signed vector and checks the head and each field of its first payload, with
// the digest read back as hex.
TEST(Manifest, ParsesTheSignedVector) {
    const Manifest manifest = Manifest::parse(vectors::kManifest);
    EXPECT_EQ(manifest.keyId(), vectors::kKeyAId);
    EXPECT_EQ(manifest.serial(), 7u);
    ASSERT_EQ(manifest.payloads().size(), 2u);
    const auto& movie = manifest.payloads()[0];
    EXPECT_EQ(movie.address,
              "http://127.0.0.1:18471/apps/installer/brivola/static/BrivolaDesktopInstaller2.swf");
    EXPECT_EQ(movie.size, 18u);
    EXPECT_EQ(runtime::toHex(movie.sha256.data(), movie.sha256.size()),
              "9d6c4ac979215005ba4ce9feeaa9960f7c40fcbb29537ab9dd11d75436cba6ba");
    EXPECT_EQ(Manifest::readKeyId(vectors::kManifest), vectors::kKeyAId);
}

// Serial and size accept 0 and 18446744073709551615, the largest 64-bit unsigned value. The same
// path on two hosts is two addresses, not a duplicate.
TEST(Manifest, EdgesThatParse) {
    struct Case {
        const char* name;
        std::string text;
        std::uint64_t serial;
    };
    const Case cases[] = {
        {"serial 0, size 0",
         "brivola-release-manifest 1\nkey 0123456789abcdef\nserial 0\n" +
             payloadLine("http://h/p", "0"),
         0},
        {"largest serial and size",
         "brivola-release-manifest 1\nkey 0123456789abcdef\nserial 18446744073709551615\n" +
             payloadLine("http://h/p", "18446744073709551615"),
         18446744073709551615u},
        {"port, query, root path",
         kHead + payloadLine("http://h:8080/a?b=c") + payloadLine("http://h/"), 3},
        {"the same path on two servers",
         kHead + payloadLine("http://a/p") + payloadLine("http://b/p"), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Manifest::parse(c.text).serial(), c.serial);
    }
}

// Each case must throw ManifestError with reason Malformed, and the message must contain the given
// text, which for most cases names the line at fault.
TEST(Manifest, MalformedNamesTheFault) {
    struct Case {
        std::string text;
        const char* says;
    };
    const std::string good = kHead + payloadLine("http://h/p");
    // A BOM or CRLF fails on a character, and leading zeros or 18446744073709551616 fail as the
    // serial or size. An address with a default port such as :80 or :443, an uppercase scheme, no
    // path or a fragment is refused as not canonical rather than rewritten.
    const Case cases[] = {
        {"", "empty"},
        {"brivola-release-manifest 1", "line 1: no line end"},
        {good.substr(0, good.size() - 1), "line 4: no line end"},
        {"brivola-release-manifest 2\nkey 0123456789abcdef\nserial 3\n", "version \"2\""},
        {"BRIVOLA-RELEASE-MANIFEST 1\n", "line 1: not a release manifest"},
        {"\xef\xbb\xbf" + good, "line 1: a character"},
        {"brivola-release-manifest 1\r\nkey 0123456789abcdef\n", "line 1: a character"},
        {"brivola-release-manifest 1\n", "line 2: the key line is missing"},
        {"brivola-release-manifest 1\nkey 0123456789abcdef\n", "line 3: the serial line"},
        {"brivola-release-manifest 1\nkey 0123456789ABCDEF\nserial 3\n", "line 2: a key id"},
        {"brivola-release-manifest 1\nkey 0123456789abcde\nserial 3\n", "line 2: a key id"},
        {"brivola-release-manifest 1\nkey  0123456789abcdef\nserial 3\n", "line 2: words"},
        {"brivola-release-manifest 1\nkeys 0123456789abcdef\nserial 3\n", "line 2"},
        {"brivola-release-manifest 1\nkey 0123456789abcdef\nserial 03\n", "line 3: the serial"},
        {"brivola-release-manifest 1\nkey 0123456789abcdef\nserial -1\n", "line 3: the serial"},
        {"brivola-release-manifest 1\nkey 0123456789abcdef\nserial 18446744073709551616\n",
         "line 3: the serial"},
        {"brivola-release-manifest 1\nkey 0123456789abcdef\nserial 3 4\n", "line 3"},
        {kHead, "lists no payload"},
        {kHead + "\n", "line 4: an empty line"},
        {good + "\n", "line 5: an empty line"},
        {kHead + "# comment\n", "line 4: \"#\" is not a line"},
        {kHead + "payload http://h/p 10\n", "line 4: \"payload\", the address"},
        {kHead + "payload http://h/p 10 " + kSha + " extra\n", "line 4"},
        {kHead + "payload  http://h/p 10 " + kSha + "\n", "line 4: words"},
        {kHead + "payload http://h/p 10 " + kSha + " \n", "line 4: words"},
        {kHead + "payload http://h/p\t10 " + kSha + "\n", "line 4: a character"},
        {kHead + payloadLine("ftp://h/p"), "line 4"},
        {kHead + payloadLine("https://h:443/p"), "canonical form"},
        {kHead + payloadLine("/apps/p"), "line 4"},
        {kHead + payloadLine("http://h:80/p"), "canonical form"},
        {kHead + payloadLine("HTTP://h/p"), "canonical form"},
        {kHead + payloadLine("http://h"), "canonical form"},
        {kHead + payloadLine("http://h/p#top"), "canonical form"},
        {kHead + payloadLine("http://h/p", "010"), "line 4: the size"},
        {kHead + payloadLine("http://h/p", "1e3"), "line 4: the size"},
        {kHead + "payload http://h/p 10 " + std::string(64, 'A') + "\n", "line 4: the SHA-256"},
        {kHead + "payload http://h/p 10 " + std::string(62, 'a') + "\n", "line 4: the SHA-256"},
        {kHead + "payload http://h/p 10 " + std::string(66, 'a') + "\n", "line 4: the SHA-256"},
        {kHead + payloadLine("http://h/p") + payloadLine("http://h/p", "11"),
         "line 5: http://h/p is listed twice"},
        {kHead + payloadLine("http://h/p") + "serial 4\n", "line 5"},
        {std::string("brivola-release-manifest 1\nkey 0123456789abcdef\nserial 3\npayload ") +
             std::string(kMaxManifestSize, 'x') + "\n",
         "more than the"},
    };
    for (const auto& c : cases) {
        // The trace is cut to 200 characters because the last case is longer than
        // kMaxManifestSize.
        SCOPED_TRACE(c.text.substr(0, 200));
        try {
            Manifest::parse(c.text);
            ADD_FAILURE() << "parsed";
        } catch (const ManifestError& error) {
            EXPECT_EQ(error.reason(), ManifestError::Reason::Malformed);
            EXPECT_THAT(error.what(), HasSubstr("The release manifest is malformed"));
            EXPECT_THAT(error.what(), HasSubstr(c.says));
        }
    }
}

TEST(Manifest, KeyIdIsReadFromTheHeadAlone) {
    // Nothing past the key line is read: a broken payload line does not matter yet.
    EXPECT_EQ(Manifest::readKeyId(kHead + "payload nonsense\n"), "0123456789abcdef");
    EXPECT_EQ(Manifest::readKeyId("brivola-release-manifest 1\nkey 0123456789abcdef\n"),
              "0123456789abcdef");
    // Empty text, no key line, a bad key id, a key line with no newline and a wrong first line
    // each throw.
    for (const std::string& text : {std::string(""), std::string("brivola-release-manifest 1\n"),
                                    std::string("brivola-release-manifest 1\nkey x\n"),
                                    std::string("brivola-release-manifest 1\nkey 0123456789abcdef"),
                                    std::string("hello\nkey 0123456789abcdef\n")}) {
        EXPECT_THROW(Manifest::readKeyId(text), ManifestError) << text;
    }
}

TEST(Manifest, FindsPayloadsByCanonicalAddress) {
    const Manifest manifest =
        Manifest::parse(kHead + payloadLine("http://h/a") + payloadLine("http://h:8080/b?x=1"));
    ASSERT_NE(manifest.find("http://h/a"), nullptr);
    EXPECT_EQ(manifest.find("http://h/a")->address, "http://h/a");
    // find canonicalizes its argument by dropping :80, lowercasing the scheme and removing the
    // fragment, so these land on the same entry.
    EXPECT_EQ(manifest.find("http://h:80/a"), manifest.find("http://h/a"));
    EXPECT_EQ(manifest.find("HTTP://h/a#frag"), manifest.find("http://h/a"));
    EXPECT_NE(manifest.find("http://h:8080/b?x=1"), nullptr);
    // Anything else is not listed: other path, case, port, query, or not an address.
    for (const char* other : {"http://h/A", "http://H/a", "http://h:8080/a", "http://h/a?",
                              "http://h/a/", "http://h:8080/b", "/a", "", "http://h/b?x=1"}) {
        // Path or host case, another port, an empty query, a trailing slash or a changed query
        // each make a different address, and text that is no address matches nothing.
        EXPECT_EQ(manifest.find(other), nullptr) << other;
    }
    // For an unlisted address, require throws PayloadError with reason NotListed and that address;
    // otherwise it returns the very entry find points to.
    try {
        manifest.require("http://h/other.zip");
        ADD_FAILURE() << "found";
    } catch (const PayloadError& error) {
        EXPECT_EQ(error.reason(), PayloadError::Reason::NotListed);
        EXPECT_EQ(error.address(), "http://h/other.zip");
        EXPECT_THAT(error.what(), HasSubstr("http://h/other.zip failed its integrity check"));
    }
    EXPECT_EQ(&manifest.require("http://h/a"), manifest.find("http://h/a"));
}

} // namespace
