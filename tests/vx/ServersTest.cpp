#include "vx/servers.h"

#include "BuildConfig.h"

#include <gtest/gtest.h>

#include <cstdlib>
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
    const char* moved; // a test's address, another for each
};

const Server kServers[] = {
    {"BRIVOLA_TEST_CONTENT_SERVER", &vx::servers::content, build::kContentServer,
     "https://content.example:8443"},
    {"BRIVOLA_TEST_FLASH_DOWNLOAD_SERVER", &vx::servers::flashDownload, build::kFlashDownloadServer,
     "https://flash.example:8443"},
    {"BRIVOLA_TEST_DOTNET_DOWNLOAD_SERVER", &vx::servers::dotNetDownload,
     build::kDotNetDownloadServer, "https://dotnet.example:8443"},
};

// Each server is moved by its own variable alone, and only in a test build; an empty
// variable is no address.
TEST(Servers, EachMovesByItsOwnVariableOnlyInTestBuilds) {
    for (const Server& server : kServers) {
        setVariable(server.variable, "");
        EXPECT_EQ(server.address(), server.builtIn) << server.variable;
    }
    for (const Server& server : kServers) {
        setVariable(server.variable, server.moved);
    }
    for (const Server& server : kServers) {
#ifdef BRIVOLA_TEST_SEAMS
        EXPECT_EQ(server.address(), server.moved) << server.variable;
#else
        EXPECT_EQ(server.address(), server.builtIn) << server.variable;
#endif
        setVariable(server.variable, "");
    }
}

} // namespace
