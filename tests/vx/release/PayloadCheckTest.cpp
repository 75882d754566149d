// The streaming check of a download against its manifest entry.
#include "vx/release/PayloadCheck.h"
#include "support/ReleaseVectors.h"
#include "vx/release/Manifest.h"
#include "vx/release/ReleaseError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using testing::HasSubstr;
using vx::release::Manifest;
using vx::release::Payload;
using vx::release::PayloadCheck;
using vx::release::PayloadError;
using Reason = PayloadError::Reason;
namespace vectors = testing_support::release_vectors;

// Must match the archive's address in the vector manifest exactly, since archiveEntry looks it up
// with require.
const char kArchiveAddress[] = "http://127.0.0.1:18471/apps/core/4.2/common/installer.zip";

Payload archiveEntry() {
    // Parsed once and kept; the entry is returned by value, so each check starts from its own
    // copy.
    static const Manifest manifest = Manifest::parse(vectors::kManifest);
    return manifest.require(kArchiveAddress);
}

// Feeds `bytes` in pieces of `piece` bytes; the reason it is refused, none when it
// passes.
std::optional<Reason> verdict(const std::string& bytes, std::size_t piece) {
    // Each call builds a fresh check; on a pass the check must have counted every byte fed, and on
    // a refusal the error must name the archive's address in both its field and its message.
    try {
        PayloadCheck payload(archiveEntry());
        // substr clamps the last piece, so 22 bytes in pieces of 3 end with a piece of 1.
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            payload.add(bytes.substr(at, piece));
        }
        payload.finish();
        EXPECT_EQ(payload.received(), bytes.size());
        return std::nullopt;
    } catch (const PayloadError& error) {
        EXPECT_EQ(error.address(), kArchiveAddress);
        EXPECT_THAT(error.what(),
                    HasSubstr(std::string(kArchiveAddress) + " failed its integrity check"));
        return error.reason();
    }
}

TEST(PayloadCheck, DecidesOnSizeAndDigest) {
    const std::string good = vectors::kArchive;
    std::string changed = good;
    // One bit flipped in the middle; lastChanged flips the top bit of the final byte, which only a
    // check that hashes through the very last byte can catch.
    changed[10] ^= 0x01;
    std::string lastChanged = good;
    lastChanged.back() ^= 0x80;
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<Reason> reason;
    };
    // "one byte short" and "nothing" give TooShort and not Mismatch, so at finish the size is
    // compared before the digest.
    const Case cases[] = {
        {"as listed", good, std::nullopt},
        {"one byte short", good.substr(0, good.size() - 1), Reason::TooShort},
        {"one byte long", good + '\0', Reason::TooLong},
        {"one byte changed", changed, Reason::Mismatch},
        {"last byte changed", lastChanged, Reason::Mismatch},
        {"nothing", "", Reason::TooShort},
    };
    for (const auto& c : cases) {
        // Pieces of 1, of 3 (which does not divide 22), of 22 (the whole archive at once) and of
        // 64 (more than the archive); the verdict must not depend on how the bytes are split.
        for (const std::size_t piece : {1u, 3u, 22u, 64u}) {
            SCOPED_TRACE(testing::Message() << c.name << ", pieces of " << piece);
            EXPECT_EQ(verdict(c.bytes, piece), c.reason);
        }
    }
}

TEST(PayloadCheck, TooLongStopsAtTheFirstByteBeyond) {
    PayloadCheck check(archiveEntry());
    // 20 of the 22 listed bytes pass; the next 3 make 23, and add throws at once instead of
    // waiting for finish.
    check.add(vectors::kArchive.substr(0, 20));
    EXPECT_THROW(check.add("abc"), PayloadError); // 23 of 22
    // The bytes of the refused add still count: 20 + 3 = 23.
    EXPECT_EQ(check.received(), 23u);
    try {
        // The check stays refused: finish after the throw reports TooLong again, naming the listed
        // 22 bytes.
        check.finish();
        ADD_FAILURE() << "passed";
    } catch (const PayloadError& error) {
        EXPECT_EQ(error.reason(), Reason::TooLong);
        EXPECT_THAT(error.what(), HasSubstr("more than the 22 bytes"));
    }
}

TEST(PayloadCheck, EmptyPayloadAndMessages) {
    // The size is left at Payload's default; since a single byte is refused below, that default
    // must be zero.
    Payload empty;
    empty.address = "http://h/empty";
    empty.sha256 = runtime::crypto::Sha256::of("");
    PayloadCheck ok(empty);
    // An add of zero bytes through pointer and length is accepted and changes nothing.
    ok.add("", 0);
    EXPECT_NO_THROW(ok.finish());

    PayloadCheck oneByte(empty);
    EXPECT_THROW(oneByte.add("x"), PayloadError);

    PayloadCheck short1(archiveEntry());
    // 21 of 22 bytes; the message gives both the count received and the count listed.
    short1.add(vectors::kArchive.substr(0, 21));
    try {
        short1.finish();
        ADD_FAILURE() << "passed";
    } catch (const PayloadError& error) {
        EXPECT_THAT(error.what(), HasSubstr("21 bytes, the release manifest lists 22"));
    }
    std::string changed = vectors::kArchive;
    // The mismatch message quotes the listed digest of the archive vector in lowercase hex.
    changed[0] = 'Q';
    PayloadCheck mismatch(archiveEntry());
    mismatch.add(changed);
    try {
        mismatch.finish();
        ADD_FAILURE() << "passed";
    } catch (const PayloadError& error) {
        EXPECT_THAT(error.what(),
                    HasSubstr("the release manifest lists "
                              "8739c76e681f900923b900c9df0ef75cf421d39cabb54650c4b9ad19b6a76d85"));
    }
}

// Larger than a few hand-over buffers, so it is hashed on the check's own thread.
TEST(PayloadCheck, LargePayloadsAreHashedBesideTheTransfer) {
    // Three times bufferSize plus 12345 bytes, so the payload spans more than the few buffers
    // handed over.
    std::string good(3 * PayloadCheck::bufferSize + 12345, '\0');
    std::uint32_t state = 12345;
    for (char& c : good) {
        // A linear congruential step keeps the content fixed between runs without repeating
        // patterns; the top byte of the state is used.
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    Payload entry;
    entry.address = "http://h/big";
    entry.size = good.size();
    entry.sha256 = runtime::crypto::Sha256::of(good);

    std::string firstChanged = good;
    firstChanged.front() ^= 0x01;
    std::string lastChanged = good;
    lastChanged.back() ^= 0x01;
    std::string atBoundary = good;
    // The first byte of the third buffer, so a check that lost or mixed up a buffer boundary would
    // miss it.
    atBoundary[2 * PayloadCheck::bufferSize] ^= 0x01;
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<Reason> reason;
    };
    const Case cases[] = {
        {"as listed", good, std::nullopt},
        {"first byte changed", firstChanged, Reason::Mismatch},
        {"last byte changed", lastChanged, Reason::Mismatch},
        {"byte at a buffer's start changed", atBoundary, Reason::Mismatch},
        {"one byte short", good.substr(0, good.size() - 1), Reason::TooShort},
        {"one byte long", good + 'x', Reason::TooLong},
    };
    for (const auto& c : cases) {
        // Pieces that fill buffers exactly, and pieces that straddle them.
        for (const std::size_t piece : {std::size_t{65536}, std::size_t{1000}, good.size() + 1}) {
            SCOPED_TRACE(testing::Message() << c.name << ", pieces of " << piece);
            std::optional<Reason> reason;
            try {
                PayloadCheck check(entry);
                for (std::size_t at = 0; at < c.bytes.size(); at += piece) {
                    check.add(std::string_view(c.bytes).substr(at, piece));
                }
                check.finish();
            } catch (const PayloadError& error) {
                reason = error.reason();
            }
            EXPECT_EQ(reason, c.reason);
        }
    }

    // A transfer that breaks off leaves the check unfinished: it ends without a verdict
    // and without waiting for anything.
    {
        // Destroyed without finish while buffers are still handed over; the test relies on the
        // destructor returning, with no verdict thrown.
        PayloadCheck abandoned(entry);
        abandoned.add(std::string_view(good).substr(0, 2 * PayloadCheck::bufferSize + 7));
    }
    // A download that starts again from zero: what came before counts for nothing.
    {
        PayloadCheck restarted(entry);
        restarted.add(std::string_view(firstChanged).substr(0, 2 * PayloadCheck::bufferSize + 7));
        // restart drops the bytes counted and hashed so far, the changed first byte among them;
        // only the full good copy added after it decides the verdict.
        restarted.restart();
        restarted.add(good);
        EXPECT_NO_THROW(restarted.finish());
    }
}

} // namespace
