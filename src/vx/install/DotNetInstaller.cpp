// The .NET Framework package: its address, the download progress texts, the silent
// install (a download and a run) and the judgement of its outcome, the same on every
// system.
#include "vx/install/DotNetInstaller.h"

#include "runtime/Format.h"
#include "runtime/Process.h"
#include "vx/logger.h"
#include "vx/release/ReleaseError.h"
#include "vx/release/TrustedPayloads.h"
#include "vx/servers.h"

#include <exception>
#include <memory>

namespace vx::install {
namespace {

// Path on the host answered by servers::dotNetDownload(); packageUrl appends it.
const char kPackagePath[] = "/download/5/6/7/567758A3-759E-473E-BF8F-52154438565A/dotnetfx.exe";

} // namespace

std::optional<std::string> DotNetInstaller::downloadProgressText(std::int32_t bytesRead,
                                                                 std::int32_t contentLength) {
    // A length of zero or less means the size is unknown, so no text is reported.
    if (contentLength <= 0) {
        return std::nullopt;
    }
    // Done in double so the division is not an integer one, then truncated: 1023 of 1024 bytes
    // gives 99, not 100.
    const double percent = static_cast<double>(bytesRead) / contentLength * 100.0;
    return runtime::format("Downloading .NET Framework: {}% complete",
                           static_cast<std::int32_t>(percent));
}

std::string DotNetInstaller::packageUrl() {
    return servers::dotNetDownload() + kPackagePath;
}

void DotNetInstaller::installDotNet(const std::string& version, const Progress& onProgress,
                                    net::PayloadSource* payloads) {
    // Only "2.0" has a package; any other version throws before anything is fetched.
    if (version != "2.0") {
        throw ArgumentError("No .NET Framework package for the version " + version);
    }
    net::PayloadSource& source = payloads ? *payloads : net::PayloadCache::process();
    const std::string url = packageUrl();
    std::string package;
    try {
        package = source.get(url, [&onProgress](std::int32_t bytesRead, std::int32_t length) {
            // Reports without a known length give no text and are dropped.
            if (const auto text = downloadProgressText(bytesRead, length)) {
                onProgress(*text);
            }
        });
    } catch (const release::PayloadError&) {
        // A refused package, not a failed download: its message names it.
        throw;
    } catch (const std::exception& e) {
        // Any other failure is wrapped with the address in its message, the original kept as
        // nested cause.
        throw VXDownloadException("The file failed to download from " + url + ": " + e.what(),
                                  std::current_exception());
    }
    onProgress("Executing .NET Installer. Please wait...");
    const PackageExit exit = runPackage(package, {"/q:a", "/c:install /l /q"});
    // The outcome is judged by both the exit code and a fresh check, made after the run, that the
    // version is installed.
    checkOutcome(exit, IsDotNetInstalled(version));
}

DotNetInstaller::PackageExit DotNetInstaller::runDirectly(const std::string& package,
                                                          const std::vector<std::string>& args) {
    std::vector<std::string> command{package};
    command.insert(command.end(), args.begin(), args.end());
    runtime::Process process;
    try {
        process = runtime::Process::start(command);
    } catch (...) {
        throw VXProcessException("The .NET Framework setup " + package + " cannot be started",
                                 std::current_exception());
    }
    const runtime::Process::Exit exit = process.wait();
    // Any kind other than Ended means the wait failed; exit.code then holds the system error,
    // which is only logged.
    if (exit.kind != runtime::Process::Exit::Kind::Ended) {
        logger::info("Waiting for the .NET Framework setup failed (system error {})", exit.code);
        throw VXProcessException("Unable to successfully install .NET 2.0.");
    }
    // declined is always false here; the exit code is carried over as unsigned.
    return {false, static_cast<std::uint32_t>(exit.code)};
}

void DotNetInstaller::checkOutcome(const PackageExit& exit, bool installedAfter) {
    // A declined elevation fails at once, before the exit code is looked at.
    if (exit.declined) {
        logger::info("The .NET Framework setup was not allowed to run as administrator");
        throw VXProcessException("Unable to install .NET 2.0: the user declined to let its "
                                 "setup run as administrator.");
    }
    logger::info(".NET Framework setup ended with exit code {}", exit.code);
    // 0 or restartNeeded succeed only together with installedAfter: code 0 with the framework
    // still missing throws, as does any other code even when it is installed.
    const bool codeOk = exit.code == 0 || exit.code == restartNeeded;
    if (codeOk && installedAfter) {
        if (exit.code == restartNeeded) {
            logger::info(".NET Framework 2.0 is installed; Windows needs a restart to finish");
        }
        return;
    }
    if (!installedAfter) {
        logger::info(".NET Framework 2.0 is still not installed");
    }
    throw VXProcessException("Unable to successfully install .NET 2.0.");
}

} // namespace vx::install
