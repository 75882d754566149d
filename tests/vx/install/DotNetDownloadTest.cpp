// Installing .NET 2.0 for real: the stand-in package from the local content server on
// the port this build names (a ctest fixture serves it, from CONTENT_FOLDER/root and
// the stand-ins' content), run, and found by the presence test afterwards. The
// stand-in's faults (BRIVOLA_DOTNET_MODE) and the server's (PATH.status, PATH.drop)
// are chosen per case.
#include "vx/install/DotNetInstaller.h"

#include "runtime/Hex.h"
#include "runtime/Paths.h"
#include "runtime/TempFile.h"
#include "runtime/crypto/Sha256.h"
#include "runtime/win32/Elevation.h"
#include "support/CapturedLog.h"
#include "support/QuickRetries.h"
#include "support/win32/TestPaths.h"
#include "vx/net/http/HttpDownloader.h"
#include "vx/release/Manifest.h"
#include "vx/release/TrustedPayloads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;
using vx::install::DotNetInstaller;

const char kPackage[] = "download/5/6/7/567758A3-759E-473E-BF8F-52154438565A/dotnetfx.exe";

void forget() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE,
                   L"SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v2.0.50727");
}

// A file beside the package in the served root, for the time of the object: the
// server answers the package's path as the marker says.
class Marker {
public:
    Marker(const char* suffix, const std::string& content)
        : path_(runtime::pathFromUtf8(testing_support::wineVisible(CONTENT_FOLDER) + "\\root\\" +
                                      kPackage + suffix)) {
        fs::create_directories(path_.parent_path());
        std::ofstream(path_, std::ios::binary) << content;
    }
    ~Marker() { fs::remove(path_); }
    Marker(const Marker&) = delete;
    Marker& operator=(const Marker&) = delete;

private:
    fs::path path_;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A release that lists the package as `size` bytes with `digest` (hexadecimal), or
// nothing but the movie when `listed` is false.
std::shared_ptr<const vx::release::TrustedPayloads>
releaseOf(std::uint64_t size, const std::string& digest, bool listed = true) {
    const std::string address =
        listed ? DotNetInstaller::packageUrl() : "http://127.0.0.1/movie.swf";
    return vx::release::TrustedPayloads::of(vx::release::Manifest::parse(
        "brivola-release-manifest 1\nkey 45eb7e4c74a9bb1b\nserial 1\npayload " + address + " " +
        std::to_string(size) + " " + digest + "\n"));
}

class DotNetDownload : public testing::Test {
protected:
    void SetUp() override {
        // The package as served, listed in the program's release: every download here is
        // checked, as in the program.
        const std::string package =
            vx::net::http::HttpDownloader().getContent(DotNetInstaller::packageUrl());
        ASSERT_FALSE(package.empty());
        const auto digest = runtime::crypto::Sha256::of(package);
        size_ = package.size();
        digest_ = runtime::toHex(digest.data(), digest.size());
        vx::release::setProgramPayloads(releaseOf(size_, digest_));
        forget();
        record_ = fs::temp_directory_path() /
                  ("dotnet-record-" + std::to_string(GetCurrentProcessId()) + ".txt");
        fs::remove(record_);
    }
    void TearDown() override {
        forget();
        fs::remove(record_);
        runtime::win32::setElevationForTests(std::nullopt);
        vx::release::setProgramPayloads(nullptr);
    }

    // Runs installDotNet with a payload cache of its own, as the program's (so each
    // case downloads afresh); the message of what it throws (empty when nothing). The
    // cache's folder (named in its log; other tests may make theirs in the same
    // temporary folder meanwhile) must be gone with the cache.
    std::string install() {
        const testing_support::ScopedEnvironment record(L"BRIVOLA_DOTNET_RECORD",
                                                        runtime::utf8FromPath(record_));
        const testing_support::CapturedLog log;
        std::string error;
        {
            const auto cache = vx::net::PayloadCache::makeForProgram();
            try {
                DotNetInstaller::installDotNet(
                    "2.0", [&](const std::string& t) { progress_.push_back(t); }, cache.get());
            } catch (const vx::VXException& e) {
                error = e.what();
            }
        }
        const std::string named = "Payloads are kept in ";
        int folders = 0;
        lines_ = log.texts();
        for (const std::string& line : lines_) {
            if (line.rfind(named, 0) == 0) {
                ++folders;
                EXPECT_FALSE(fs::exists(runtime::pathFromUtf8(line.substr(named.size()))))
                    << "left behind: " << line;
            }
        }
        EXPECT_EQ(folders, 1);
        return error;
    }

    bool packageRan() const { return fs::exists(record_); }

    fs::path record_;
    std::uint64_t size_ = 0;
    std::string digest_; // the served package's SHA-256, hexadecimal
    std::vector<std::string> progress_;
    std::vector<std::string> lines_; // the log of the last install()
};

TEST_F(DotNetDownload, InstallsWithProgressFromAFolderOfItsOwn) {
    EXPECT_EQ(install(), "");

    ASSERT_GE(progress_.size(), 2u);
    EXPECT_EQ(progress_.back(), "Executing .NET Installer. Please wait...");
    int last = -1;
    const std::string prefix = "Downloading .NET Framework: ";
    for (std::size_t i = 0; i + 1 < progress_.size(); ++i) {
        ASSERT_EQ(progress_[i].compare(0, prefix.size(), prefix), 0) << progress_[i];
        const int percent = std::atoi(progress_[i].c_str() + prefix.size());
        EXPECT_EQ(progress_[i], prefix + std::to_string(percent) + "% complete");
        EXPECT_GE(percent, last);
        last = percent;
    }
    EXPECT_EQ(last, 100);
    EXPECT_TRUE(DotNetInstaller::IsDotNetInstalled("2.0"));
    // The package ran from a new folder of the temporary folder, which is gone now.
    const std::string line = readFile(record_);
    const fs::path temp = runtime::pathFromUtf8(runtime::temporaryFolder());
    EXPECT_THAT(line, HasSubstr(runtime::utf8FromPath(temp / "brivola-")));
    EXPECT_THAT(line, HasSubstr("dotnetfx.exe\" /q:a \"/c:install /l /q\""));
}

TEST_F(DotNetDownload, AFailedDownloadRunsNothingAndSaysWhy) {
    struct Case {
        const char* suffix;
        const char* content;
        const char* reason;
    };
    const Case cases[] = {
        {".status", "404", "The server answered "},
        {".status", "503", "The server answered "},
        {".drop", "", "Bad response from "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.suffix) + " " + c.content);
        const Marker marker(c.suffix, c.content);
        progress_.clear();

        const std::string error = install();

        EXPECT_THAT(error, StartsWith("The file failed to download from " +
                                      DotNetInstaller::packageUrl() + ": " + c.reason));
        if (std::string(c.suffix) == ".status") {
            EXPECT_THAT(error, HasSubstr(std::string(" with ") + c.content));
        }
        EXPECT_THAT(progress_,
                    testing::Not(testing::Contains("Executing .NET Installer. Please wait...")));
        EXPECT_FALSE(packageRan());
        EXPECT_FALSE(DotNetInstaller::IsDotNetInstalled("2.0"));
    }
}

// A package that is not the one the release lists never runs, and the message names it.
TEST_F(DotNetDownload, APackageTheReleaseRefusesNeverRuns) {
    std::string otherDigest = digest_;
    otherDigest[0] = otherDigest[0] == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::shared_ptr<const vx::release::TrustedPayloads> release;
        const char* says;
    };
    const Case cases[] = {
        {"another SHA-256", releaseOf(size_, otherDigest), "SHA-256 "},
        {"one byte more listed", releaseOf(size_ + 1, digest_), " bytes, the release manifest"},
        {"one byte less listed", releaseOf(size_ - 1, digest_), "more than the "},
        {"not listed", releaseOf(size_, digest_, false), "does not list it"},
        {"no release verified", vx::release::TrustedPayloads::nothing(), "no release manifest"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vx::release::setProgramPayloads(c.release);
        progress_.clear();

        const std::string error = install();

        EXPECT_THAT(error,
                    StartsWith(DotNetInstaller::packageUrl() + " failed its integrity check: "));
        EXPECT_THAT(error, HasSubstr(c.says));
        EXPECT_THAT(progress_,
                    testing::Not(testing::Contains("Executing .NET Installer. Please wait...")));
        EXPECT_FALSE(packageRan());
        EXPECT_FALSE(DotNetInstaller::IsDotNetInstalled("2.0"));
    }
}

TEST_F(DotNetDownload, ThePackagesOutcomeIsCheckedDirectlyAndAsAdministrator) {
    struct Case {
        const char* mode;
        bool elevated;
        const char* error; // empty: installed
        const char* logged;
    };
    const char* failed = "Unable to successfully install .NET 2.0.";
    const Case cases[] = {
        {"fail", true, failed, ".NET Framework setup ended with exit code 1603"},
        {"noregister", true, failed, ".NET Framework 2.0 is still not installed"},
        {"restart", true, "", ".NET Framework setup ended with exit code 3010"},
        // A standard user: the shell's "runas" starts it; its end is read all the same.
        {"fail", false, failed, ".NET Framework setup ended with exit code 1603"},
        {"", false, "", ".NET Framework setup ended with exit code 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.elevated ? " elevated" : " standard user"));
        forget();
        fs::remove(record_);
        runtime::win32::setElevationForTests(c.elevated);
        const testing_support::ScopedEnvironment mode(L"BRIVOLA_DOTNET_MODE", c.mode);

        EXPECT_EQ(install(), c.error);

        EXPECT_TRUE(packageRan());
        EXPECT_EQ(DotNetInstaller::IsDotNetInstalled("2.0"), std::string(c.error).empty());
        const std::vector<std::string>& texts = lines_;
        EXPECT_THAT(texts, testing::Contains(c.logged));
        const std::string asking =
            "Not elevated: the .NET Framework setup asks for an administrator";
        EXPECT_EQ(std::count(texts.begin(), texts.end(), asking), c.elevated ? 0 : 1);
    }
}

TEST(DotNetVersions, OnlyTwoPointZeroHasAPackage) {
    EXPECT_THROW(DotNetInstaller::installDotNet("3.5", [](const std::string&) {}),
                 vx::install::ArgumentError);
}

} // namespace
