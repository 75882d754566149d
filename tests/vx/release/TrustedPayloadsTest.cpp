// What a download may use: nothing checked, nothing trusted yet, or the payloads of a
// verified manifest; and a file already on disk against its entry.
#include "vx/release/TrustedPayloads.h"

#include "runtime/Paths.h"
#include "support/Files.h"
#include "support/ReleaseVectors.h"
#include "vx/release/ReleaseError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using vx::release::Manifest;
using vx::release::PayloadError;
using vx::release::TrustedPayloads;
using Reason = PayloadError::Reason;
namespace vectors = testing_support::release_vectors;

// The movie's address as the vector manifest lists it.
const char kMovie[] =
    "http://127.0.0.1:18471/apps/installer/brivola/static/BrivolaDesktopInstaller2.swf";

// checkFor gives a non-null check for a listed address and null where nothing is checked; checked
// records which, and each refusal must name the address in its message.
std::optional<Reason> refusal(const TrustedPayloads& payloads, const std::string& address,
                              bool& checked) {
    try {
        checked = payloads.checkFor(address) != nullptr;
        return std::nullopt;
    } catch (const PayloadError& e) {
        EXPECT_EQ(e.address(), address);
        EXPECT_THAT(e.what(), HasSubstr(address + " failed its integrity check: "));
        return e.reason();
    }
}

TEST(TrustedPayloads, WhichAddressesAreCheckedAndWhichRefused) {
    const auto manifest = TrustedPayloads::of(Manifest::parse(vectors::kManifest));
    struct Case {
        const char* name;
        std::shared_ptr<const TrustedPayloads> payloads;
        std::string address;
        std::optional<Reason> refused;
        bool checked;
    };
    // unchecked() gives null without refusing; nothing() refuses every address; a manifest's
    // lookup matches an upper-case scheme with a fragment, but not the same path on another host.
    const Case cases[] = {
        {"a build without keys checks nothing", TrustedPayloads::unchecked(), kMovie, {}, false},
        {"before a manifest holds, everything is refused", TrustedPayloads::nothing(), kMovie,
         Reason::NotListed, false},
        {"a listed address is checked", manifest, kMovie, {}, true},
        {"in its canonical form",
         manifest,
         "HTTP://127.0.0.1:18471/apps/core/4.2/common/installer.zip#part",
         {},
         true},
        {"an address the manifest does not list", manifest,
         "http://127.0.0.1:18471/apps/core/4.2/common/dependencies.zip", Reason::NotListed, false},
        {"another server with the same path", manifest,
         "http://127.0.0.2:18471/apps/core/4.2/common/installer.zip", Reason::NotListed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool checked = false;
        EXPECT_EQ(refusal(*c.payloads, c.address, checked), c.refused);
        EXPECT_EQ(checked, c.checked);
    }
    // nothing() lists no payload yet still reports checks(), because it refuses everything.
    EXPECT_FALSE(TrustedPayloads::unchecked()->checks());
    EXPECT_TRUE(TrustedPayloads::nothing()->checks());
    EXPECT_TRUE(manifest->checks());
    EXPECT_EQ(manifest->manifest()->serial(), 7u);
}

TEST(TrustedPayloads, AFileOnDiskMustMatchItsEntry) {
    const fs::path file = fs::temp_directory_path() / "trusted-payloads-movie.swf";
    const auto manifest = TrustedPayloads::of(Manifest::parse(vectors::kManifest));
    std::string changed(vectors::kMovie);
    // Flips one bit of the fourth byte of the movie vector.
    changed[3] ^= 0x20;
    struct Case {
        const char* name;
        std::optional<std::string> content; // none: no file
        std::optional<Reason> refused;
    };
    // A missing file reads as zero bytes, so it is TooShort and not a separate reason.
    const Case cases[] = {
        {"the listed bytes", std::string(vectors::kMovie), {}},
        {"one byte changed", changed, Reason::Mismatch},
        {"one byte short", std::string(vectors::kMovie).substr(1), Reason::TooShort},
        {"no file at all", std::nullopt, Reason::TooShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed before each case so the previous case's file cannot stand in for "no file at
        // all".
        fs::remove(file);
        if (c.content) {
            testing_support::writeFile(file, *c.content);
        }
        std::optional<Reason> refused;
        try {
            manifest->checkFile(kMovie, runtime::utf8FromPath(file));
        } catch (const PayloadError& e) {
            refused = e.reason();
        }
        EXPECT_EQ(refused, c.refused);
        // Without checks any file passes.
        EXPECT_NO_THROW(
            TrustedPayloads::unchecked()->checkFile(kMovie, runtime::utf8FromPath(file)));
    }
    // Removes the scratch file the last case left behind.
    fs::remove(file);
}

} // namespace
