#include "vx/servers.h"

#include "BuildConfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>

namespace {

// Sets the variable for this process; "" removes it.
void setVariable(const char* name, const std::string& value) {
#ifdef _WIN32
    ASSERT_EQ(_putenv_s(name, value.c_str()), 0);
#else
    ASSERT_EQ(value.empty() ? unsetenv(name) : setenv(name, value.c_str(), 1), 0);
#endif
}

struct Server {
    const char* variable;
    std::string (*address)();
    const char* builtIn;
};

const Server kServers[] = {
    {"BRIVOLA_TEST_CONTENT_SERVER", &vx::servers::content, build::kContentServer},
    {"BRIVOLA_TEST_FLASH_DOWNLOAD_SERVER", &vx::servers::flashDownload,
     build::kFlashDownloadServer},
    {"BRIVOLA_TEST_DOTNET_DOWNLOAD_SERVER", &vx::servers::dotNetDownload,
     build::kDotNetDownloadServer},
};

std::string movedAddress(std::size_t i) {
    return "https://moved-" + std::to_string(i) + ".example:8443";
}

// Each server is moved by its own variable alone, and only in a test build; an empty
// variable is no address.
TEST(Servers, EachMovesByItsOwnVariableOnlyInTestBuilds) {
    for (const Server& server : kServers) {
        setVariable(server.variable, "");
        EXPECT_EQ(server.address(), server.builtIn) << server.variable;
    }
    for (std::size_t i = 0; i < std::size(kServers); ++i) {
        setVariable(kServers[i].variable, movedAddress(i));
    }
    for (std::size_t i = 0; i < std::size(kServers); ++i) {
#ifdef BRIVOLA_TEST_SEAMS
        EXPECT_EQ(kServers[i].address(), movedAddress(i)) << kServers[i].variable;
#else
        EXPECT_EQ(kServers[i].address(), kServers[i].builtIn) << kServers[i].variable;
#endif
        setVariable(kServers[i].variable, "");
    }
}

} // namespace
