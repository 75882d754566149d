// The three servers the program fetches from: the content server (the movie, its
// release manifest, the core archives), and the servers of the Flash Player installer
// and of the .NET Framework package. Each is a scheme, host and optional port without
// a trailing "/", as the build options give them.
#pragma once

#include <string>

namespace vx::servers {

// The built-in address. A test build (BRIVOLA_TEST_SEAMS) takes the environment
// variable BRIVOLA_TEST_CONTENT_SERVER, BRIVOLA_TEST_FLASH_DOWNLOAD_SERVER or
// BRIVOLA_TEST_DOTNET_DOWNLOAD_SERVER in its place when it is set and not empty, so
// that a test can point a whole install at another server (an https one); any other
// build reads no environment here. Any thread may call.
std::string content();
std::string flashDownload();
std::string dotNetDownload();

} // namespace vx::servers
