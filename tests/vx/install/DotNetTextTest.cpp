// The .NET Framework's texts and the presence test's refusals, the same on every
// system (the registry itself: DotNetInstallerTest.cpp).
#include "vx/install/DotNetInstaller.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using vx::install::DotNetInstaller;

TEST(DotNetPresence, VersionsOutsideTheTableAreRefused) {
    for (const char* version : {"4.0", "2", "2.0 ", " 2.0", "", "v2.0"}) {
        try {
            DotNetInstaller::IsDotNetInstalled(version);
            ADD_FAILURE() << "accepted '" << version << "'";
        } catch (const vx::install::ArgumentError& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid build number: ") + version);
        }
    }
}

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
        if (c.text) {
            EXPECT_EQ(text, std::optional<std::string>(c.text)) << c.read << "/" << c.length;
        } else {
            EXPECT_FALSE(text) << c.read << "/" << c.length;
        }
    }
}

} // namespace
