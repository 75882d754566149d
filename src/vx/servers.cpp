/*
 * Returns each server address from the build configuration, though a test build first lets an
 * environment variable replace it. All three functions share one lookup, which treats an unset
 * variable and an empty one alike.
 */
#include "vx/servers.h"

#include "BuildConfig.h"

#ifdef BRIVOLA_TEST_SEAMS
#include <cstdlib>
#endif

namespace vx::servers {
namespace {

#ifdef BRIVOLA_TEST_SEAMS
// Test builds only: the end-to-end tests move a server to one of their own.
const char* movedTo(const char* variable) {
    const char* value = std::getenv(variable);
    // An empty value counts as unset, so clearing the variable restores the built-in address.
    return value != nullptr && *value != '\0' ? value : nullptr;
}
#endif

} // namespace

std::string content() {
#ifdef BRIVOLA_TEST_SEAMS
    if (const char* moved = movedTo("BRIVOLA_TEST_CONTENT_SERVER")) {
        return moved;
    }
#endif
    return build::kContentServer;
}

std::string flashDownload() {
#ifdef BRIVOLA_TEST_SEAMS
    if (const char* moved = movedTo("BRIVOLA_TEST_FLASH_DOWNLOAD_SERVER")) {
        return moved;
    }
#endif
    return build::kFlashDownloadServer;
}

std::string dotNetDownload() {
#ifdef BRIVOLA_TEST_SEAMS
    if (const char* moved = movedTo("BRIVOLA_TEST_DOTNET_DOWNLOAD_SERVER")) {
        return moved;
    }
#endif
    return build::kDotNetDownloadServer;
}

} // namespace vx::servers
