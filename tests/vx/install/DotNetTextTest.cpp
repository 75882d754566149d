// The .NET Framework's texts, the presence test's refusals and the judgement of a
// package's run, the same on every system (the registry itself:
// DotNetInstallerTest.cpp; real runs: DotNetDownloadTest.cpp).
#include "vx/install/DotNetInstaller.h"

#include "support/CapturedLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using vx::install::DotNetInstaller;

// These tests call DotNetInstaller's checks directly, without touching the registry or running a
// package. They cover the refusal of unknown version strings, the download progress text made from
// bytes read and the expected length, and the verdict on a package's exit. Log lines are captured
// per case, so that each case's logged text can be checked on its own.
TEST(DotNetPresence, VersionsOutsideTheTableAreRefused) {
    // The match is exact: surrounding spaces, a "v" prefix, a missing ".0" or an empty string are
    // all refused.
    for (const char* version : {"4.0", "2", "2.0 ", " 2.0", "", "v2.0"}) {
        try {
            DotNetInstaller::IsDotNetInstalled(version);
            ADD_FAILURE() << "accepted '" << version << "'";
        } catch (const vx::install::ArgumentError& e) {
            // The version is appended as given, so " 2.0" yields two spaces after the colon.
            EXPECT_EQ(std::string(e.what()), std::string("Invalid build number: ") + version);
        }
    }
}

// Each percentage is read × 100 / length, truncated. For 2147483647 / 2147483647, read × 100
// exceeds the int32 range, yet 100% is still expected.
TEST(DotNetProgress, PercentagesOfTheExpectedLength) {
    struct Case {
        std::int32_t read;
        std::int32_t length;
        const char* text; // null: no text
    };
    const Case cases[] = {
        {300, 1000, "Downloading .NET Framework: 30% complete"},
        {600, 1000, "Downloading .NET Framework: 60% complete"},
        {900, 1000, "Downloading .NET Framework: 90% complete"},
        {1000, 1000, "Downloading .NET Framework: 100% complete"},
        {1, 3, "Downloading .NET Framework: 33% complete"}, // truncated, not rounded
        {2, 3, "Downloading .NET Framework: 66% complete"},
        {2147483647, 2147483647, "Downloading .NET Framework: 100% complete"},
        {500, -1, nullptr}, // no length given
        {0, 0, nullptr},
    };
    for (const Case& c : cases) {
        const auto text = DotNetInstaller::downloadProgressText(c.read, c.length);
        // A length of -1 or 0 must give no text at all, rather than a percentage.
        if (c.text) {
            EXPECT_EQ(text, std::optional<std::string>(c.text)) << c.read << "/" << c.length;
        } else {
            EXPECT_FALSE(text) << c.read << "/" << c.length;
        }
    }
}

// A run goes on only if it was not declined, its code is 0 or 3010, and the framework is found
// afterwards. A registered framework with code 1603 still fails.
TEST(DotNetOutcome, OnlyASuccessfulExitWithTheFrameworkFoundGoesOn) {
    using Exit = DotNetInstaller::PackageExit;
    struct Case {
        const char* what;
        Exit exit;
        bool installedAfter;
        const char* error; // null: goes on
    };
    const char* failed = "Unable to successfully install .NET 2.0.";
    const char* declined =
        "Unable to install .NET 2.0: the user declined to let its setup run as administrator.";
    const Case cases[] = {
        {"installed", {false, 0}, true, nullptr},
        {"installed, restart needed", {false, 3010}, true, nullptr},
        {"fatal error of the setup", {false, 1603}, false, failed},
        {"an error code though registered", {false, 1603}, true, failed},
        {"success that registered nothing", {false, 0}, false, failed},
        {"restart that registered nothing", {false, 3010}, false, failed},
        {"crashed", {false, 0xC0000005u}, false, failed},
        {"prompt refused", {true, 0}, false, declined},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing_support::CapturedLog log;
        try {
            // A return without a throw passes only for the cases whose error is null.
            DotNetInstaller::checkOutcome(c.exit, c.installedAfter);
            EXPECT_EQ(c.error, nullptr);
        } catch (const vx::VXProcessException& e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        // A declined run has no exit code, so no exit code line is checked for it.
        if (!c.exit.declined) {
            EXPECT_THAT(log.texts(),
                        testing::Contains(".NET Framework setup ended with exit code " +
                                          std::to_string(c.exit.code)));
        }
        // The restart note is expected only when 3010 comes with the framework found.
        if (c.exit.code == 3010 && c.installedAfter) {
            EXPECT_THAT(log.texts(), testing::Contains(testing::HasSubstr("needs a restart")));
        }
    }
}

} // namespace
