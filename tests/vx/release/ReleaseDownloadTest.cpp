// The release manifest at work on the host: the start-up's fetch and check of the
// manifest beside the movie, and downloads checked against it while they stream,
// against the loopback test server.
#include "runtime/Format.h"
#include "runtime/Hex.h"
#include "runtime/Paths.h"
#include "runtime/crypto/Sha256.h"
#include "support/CapturedLog.h"
#include "support/Files.h"
#include "support/LoopbackServer.h"
#include "support/QuickRetries.h"
#include "support/ReleaseVectors.h"
#include "vx/net/http/HttpDownloader.h"
#include "vx/release/ReleaseCheck.h"
#include "vx/release/ReleaseError.h"
#include "vx/release/TrustedPayloads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing_support::CapturedLog;
using testing_support::TestServer;
using vx::net::http::HttpDownloader;
using vx::release::Manifest;
using vx::release::ManifestError;
using vx::release::PayloadError;
using vx::release::TrustedPayloads;
namespace vectors = testing_support::release_vectors;

// A minimal HTTP/1.1 200 response with an exact Content-Length, given to the loopback server as
// the whole answer.
std::string ok(const std::string& body) {
    return runtime::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", body.size(), body);
}
// A 404 with an empty body, used both for a missing manifest and for a missing signature.
const std::string notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

// The manifest and its signature sit in the movie's directory, which is how manifestUrlFor finds
// them.
const char kMoviePath[] = "/apps/installer/brivola/static/BrivolaDesktopInstaller2.swf";
const char kManifestPath[] = "/apps/installer/brivola/static/release.manifest";
const char kSignaturePath[] = "/apps/installer/brivola/static/release.manifest.sig";

TEST(ReleaseCheck, TheManifestSitsBesideTheMovie) {
    // Scheme, host, port and directory are kept; only the last path segment is replaced.
    EXPECT_EQ(vx::release::manifestUrlFor("http://h:1/apps/x/static/Movie.swf"),
              "http://h:1/apps/x/static/release.manifest");
}

struct CheckCase {
    const char* name;
    std::string manifest;  // the answer to the manifest's request
    std::string signature; // and to the signature's
    std::string_view key;  // the key the build holds
    // None means checkRelease must return; otherwise the reason it must throw.
    std::optional<ManifestError::Reason> refused;
    std::string says;
};

TEST(ReleaseCheck, FetchesTheManifestAndItsSignatureAndVerifiesThem) {
    using Reason = ManifestError::Reason;
    const std::string manifest = ok(std::string(vectors::kManifest));
    const std::string signedA = ok(vectors::bytes(vectors::kManifestSignatureA));
    const std::string signedB = ok(vectors::bytes(vectors::kManifestSignatureB));
    // The 2 MiB body is expected to exceed the manifest size limit and is refused as Malformed
    // before any verification.
    const CheckCase cases[] = {
        {"a sound release", manifest, signedA, vectors::kKeyA, {}, ""},
        {"no manifest", notFound, signedA, vectors::kKeyA, Reason::Missing,
         "could not be fetched from URL: the server answered with status 404"},
        {"no signature", manifest, notFound, vectors::kKeyA, Reason::Unsigned, "not signed"},
        {"signed by another key", manifest, signedB, vectors::kKeyA, Reason::BadSignature,
         "does not verify"},
        {"a key the build does not hold", manifest, signedA, vectors::kKeyB, Reason::UnknownKey,
         "does not trust"},
        {"larger than a manifest may be", ok(std::string(2 * 1024 * 1024, 'x')), signedA,
         vectors::kKeyA, Reason::Malformed, "more than the"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server for each case, so answers and recorded requests do not carry over.
        TestServer server;
        server.start({{kManifestPath, c.manifest}, {kSignaturePath, c.signature}});
        HttpDownloader downloader;
        const std::string manifestUrl = server.url(kManifestPath);
        try {
            const auto payloads = vx::release::checkRelease(downloader, server.url(kMoviePath),
                                                            vx::release::parseReleaseKeys(c.key));
            EXPECT_FALSE(c.refused) << "accepted";
            ASSERT_TRUE(payloads->manifest());
            EXPECT_EQ(payloads->manifest()->serial(), 7u);
            EXPECT_EQ(payloads->manifest()->payloads().size(), 2u);
        } catch (const ManifestError& e) {
            ASSERT_TRUE(c.refused) << e.what();
            EXPECT_EQ(e.reason(), *c.refused);
            std::string says = c.says;
            // "URL" in the expected text stands for the manifest's address on this running server,
            // which is only known here.
            if (const auto at = says.find("URL"); at != std::string::npos) {
                says.replace(at, 3, manifestUrl);
            }
            EXPECT_THAT(e.what(), HasSubstr(says));
        }
    }
}

TEST(ReleaseCheck, NoServerIsAMissingManifestNamingItsAddress) {
    HttpDownloader downloader;
    // No server is started for this address, so the fetch fails without any answer.
    const std::string movie = std::string("http://127.0.0.1:9") + kMoviePath;
    try {
        vx::release::checkRelease(downloader, movie, vx::release::parseReleaseKeys(vectors::kKeyA));
        ADD_FAILURE() << "accepted";
    } catch (const ManifestError& e) {
        EXPECT_EQ(e.reason(), ManifestError::Reason::Missing);
        // The message names only the manifest's address; the underlying download failure is kept
        // as the error's cause.
        EXPECT_EQ(e.message(), "The release manifest could not be fetched from " +
                                   vx::release::manifestUrlFor(movie));
        EXPECT_TRUE(e.getCause());
    }
}

TEST(ReleaseCheck, ABuildWithoutKeysFetchesNothingAndSaysSo) {
    TestServer server;
    server.start({});
    CapturedLog log;
    HttpDownloader downloader;
    // With an empty key list checkRelease returns payloads whose checks() is false, makes no
    // request at all, and logs the notice exactly once.
    const auto payloads = vx::release::checkRelease(downloader, server.url(kMoviePath), {});
    EXPECT_FALSE(payloads->checks());
    EXPECT_TRUE(server.requests().empty());
    const auto lines = log.texts();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "This build holds no release key: no release manifest is fetched and no "
                         "download is checked"),
              1);
}

class CheckedDownload : public testing::Test {
protected:
    // Named after the test and the process id, and emptied first, so neither another process nor
    // an earlier run leaves files that count here.
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  runtime::format("checked-download-{}-{}",
                                  testing::UnitTest::GetInstance()->current_test_info()->name(),
                                  ::getpid());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A manifest listing kArchive at /installer.zip of `server` (parsed, not signed: the
    // downloads trust what they are handed).
    static std::shared_ptr<const TrustedPayloads> release(const TestServer& server) {
        // The manifest lists only /installer.zip on this server, with kArchive's size and SHA-256
        // in hex; it is parsed but never verified, so no signature is needed.
        const auto digest = runtime::crypto::Sha256::of(vectors::kArchive);
        return TrustedPayloads::of(Manifest::parse(runtime::format(
            "brivola-release-manifest 1\nkey 45eb7e4c74a9bb1b\nserial 1\npayload {} {} {}\n",
            server.url("/installer.zip"), vectors::kArchive.size(),
            runtime::toHex(digest.data(), digest.size()))));
    }

    fs::path folder_;
};

TEST_F(CheckedDownload, OnlyTheListedBytesReachTheFile) {
    using Reason = PayloadError::Reason;
    std::string changed = vectors::kArchive;
    changed[5] ^= 0x01;
    struct Case {
        const char* name;
        std::string target; // the address asked for
        std::string body;
        std::optional<Reason> refused;
        bool requested;
    };
    const Case cases[] = {
        {"the listed bytes", "/installer.zip", vectors::kArchive, {}, true},
        {"one byte changed", "/installer.zip", changed, Reason::Mismatch, true},
        {"one byte short", "/installer.zip", vectors::kArchive.substr(1), Reason::TooShort, true},
        {"one byte long", "/installer.zip", vectors::kArchive + "!", Reason::TooLong, true},
        {"not listed: never asked for", "/dependencies.zip", vectors::kArchive, Reason::NotListed,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestServer server;
        server.start({{c.target, ok(c.body)}});
        const fs::path target = folder_ / "archive.zip";
        // Pre-filled so a refused download can be shown to leave the earlier content in place.
        testing_support::writeFile(target, "earlier");
        CapturedLog log;
        // A downloader built with the trusted payloads checks every download against them.
        HttpDownloader downloader(release(server));
        std::optional<Reason> refused;
        try {
            downloader.downloadToFile(server.url(c.target), runtime::utf8FromPath(target));
        } catch (const PayloadError& e) {
            refused = e.reason();
            EXPECT_EQ(e.address(), server.url(c.target));
        }
        EXPECT_EQ(refused, c.refused);
        // A download of an address the manifest does not list is refused before any request
        // reaches the server.
        EXPECT_EQ(server.requests().size(), c.requested ? 1u : 0u);
        // On a pass the file holds exactly the served body; on any refusal it still reads
        // "earlier".
        EXPECT_EQ(testing_support::readFile(target), c.refused ? "earlier" : c.body);
        // Whether passed or refused, no file with the .part suffix may be left beside the target.
        EXPECT_FALSE(fs::exists(runtime::utf8FromPath(target) + ".part"));
        const auto lines = log.texts();
        // The success line is logged once for an accepted download and never for a refused one.
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             server.url("/installer.zip") + " matches the release manifest"),
                  c.refused ? 0 : 1);
    }
}

} // namespace
