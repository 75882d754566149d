// The .NET Framework presence test where there is none: every known version is
// absent, and other versions are refused as on Windows. Packages run directly.
#include "vx/install/DotNetInstaller.h"

namespace vx::install {

bool DotNetInstaller::IsDotNetInstalled(const std::string& version) {
    for (const char* known : {"1.0", "1.1", "2.0", "3.0", "3.5"}) {
        if (version == known) {
            return false;
        }
    }
    throw ArgumentError("Invalid build number: " + version);
}

DotNetInstaller::PackageExit DotNetInstaller::runPackage(const std::string& package,
                                                         const std::vector<std::string>& args) {
    return runDirectly(package, args);
}

} // namespace vx::install
