// The .NET Framework that the product installer needs: whether a version is present,
// read from the registry values its setup writes (DotNetInstaller_win32.cpp; on POSIX
// no version is), and the silent install of 2.0 from the .NET Framework download
// server.
//
// Both run on the calling thread (an install worker), which the install blocks until
// the package is there (its request may have started the download already) and for
// the whole run of the package. The package is kept by the payload cache for the life
// of the process (a second install downloads nothing); nothing else is kept.
#pragma once

#include "vx/Exception.h"
#include "vx/net/PayloadCache.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vx::install {

// An argument outside what an operation accepts.
class ArgumentError : public VXException {
public:
    using VXException::VXException;
};

class DotNetInstaller {
public:
    using Progress = std::function<void(const std::string&)>;

    // Whether `version` ("1.0", "1.1", "2.0", "3.0" or "3.5", exact text) is installed,
    // by the fixed table of HKEY_LOCAL_MACHINE keys and values. Another version throws
    // ArgumentError "Invalid build number: " + version. An absent key or value means
    // not installed; a key that exists but cannot be opened (access denied) throws
    // runtime::Exception with the system's error code.
    static bool IsDotNetInstalled(const std::string& version);

    // Gets the package of `version` (only "2.0" has one) from `payloads` (null: the
    // process's net::PayloadCache, which keeps it for a later install) and runs it with
    // "/q:a" and "/c:install /l /q", waiting for its end: as administrator through the
    // shell when this process is not elevated (see runPackage). `onProgress` gets
    // "Downloading .NET Framework: N% complete" after each chunk (once, "100% complete",
    // for a kept package) and "Executing .NET Installer. Please wait..." once before
    // the package starts. Then checkOutcome decides: 2.0
    // installed or VXProcessException. A failed download throws VXDownloadException
    // "The file failed to download from URL: " + the reason (a status other than 200
    // named with its number); a package the program's release manifest refuses
    // (release::programPayloads) its release::PayloadError, and nothing runs; a package
    // that cannot be started VXProcessException; another version ArgumentError.
    static void installDotNet(const std::string& version, const Progress& onProgress,
                              net::PayloadSource* payloads = nullptr);

    // How the package's run ended.
    struct PackageExit {
        bool declined = false;  // the user refused to let it run as administrator
        std::uint32_t code = 0; // its exit code otherwise
    };
    // The package asked for a restart; the framework is in place.
    static constexpr std::uint32_t restartNeeded = 3010;

    // Starts the package with `args` and waits for its end. An administrator is needed:
    // when this process is not elevated (runtime::win32::processIsElevated) the shell's
    // "runas" verb asks the user; otherwise, and on POSIX, it is started directly.
    // Throws VXProcessException when it cannot be started or waited for.
    static PackageExit runPackage(const std::string& package, const std::vector<std::string>& args);
    // The same, started directly by this process (no prompt).
    static PackageExit runDirectly(const std::string& package,
                                   const std::vector<std::string>& args);

    // Whether the install may go on after the package ran: exit code 0, or 3010
    // (logged), and 2.0 `installedAfter` by the detection table. A refused prompt throws
    // VXProcessException saying that the user declined; anything else VXProcessException
    // "Unable to successfully install .NET 2.0." (the code and the table are logged).
    static void checkOutcome(const PackageExit& exit, bool installedAfter);

    // The download progress text for (bytes read, expected length); none when the
    // response gave no length (the percentage would mean nothing).
    static std::optional<std::string> downloadProgressText(std::int32_t bytesRead,
                                                           std::int32_t contentLength);

    // The package address of version 2.0 on the download server this build names.
    static std::string packageUrl();
};

} // namespace vx::install
