// The .NET Framework package: its address, the download progress texts and the silent
// install (a download and a run, the same on every system).
#include "vx/install/DotNetInstaller.h"

#include "BuildConfig.h"
#include "runtime/Format.h"
#include "vx/net/MonitoredHttpDownloader.h"
#include "vx/net/TempHttpDownloader.h"

#include <memory>

namespace vx::install {
namespace {

const char kPackagePath[] = "/download/5/6/7/567758A3-759E-473E-BF8F-52154438565A/dotnetfx.exe";

} // namespace

std::optional<std::string> DotNetInstaller::downloadProgressText(std::int32_t bytesRead,
                                                                 std::int32_t contentLength) {
    if (contentLength <= 0) {
        return std::nullopt;
    }
    const double percent = static_cast<double>(bytesRead) / contentLength * 100.0;
    return runtime::format("Downloading .NET Framework: {}% complete",
                           static_cast<std::int32_t>(percent));
}

std::string DotNetInstaller::packageUrl() {
    return std::string(build::kDotNetDownloadServer) + kPackagePath;
}

void DotNetInstaller::installDotNet(const std::string& version, const Progress& onProgress) {
    if (version != "2.0") {
        throw ArgumentError("No .NET Framework package for the version " + version);
    }
    auto downloader = std::make_shared<net::MonitoredHttpDownloader>(
        [&onProgress](std::int32_t bytesRead, std::int32_t contentLength) {
            if (const auto text = downloadProgressText(bytesRead, contentLength)) {
                onProgress(*text);
            }
        });
    net::TempHttpDownloader runner(
        downloader, [&onProgress] { onProgress("Executing .NET Installer. Please wait..."); });
    const net::TempHttpDownloader::RunResult result =
        runner.downloadAndRun(packageUrl(), {"/q:a", "/c:install /l /q"});
    if (result.outcome != net::TempHttpDownloader::ran) {
        throw VXProcessException("Unable to successfully install .NET 2.0.");
    }
}

} // namespace vx::install
