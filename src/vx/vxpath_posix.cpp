// The POSIX half of the well-known places, for the host build, which runs the portable
// core in tests. The system has no all-users application data folder of the Windows
// kind: $BRIVOLA_COMMON_APPDATA stands for it (a test's scratch folder), else the
// current folder. The system folder exists only on Windows; Python's registration
// neither, so asking for it fails as a key that cannot be opened does there.
#include "vx/vxpath.h"

#include "runtime/Exception.h"

#include <cstdlib>

namespace vx::vxpath {

std::string GetCommonDataDirectory() {
    const char* folder = std::getenv("BRIVOLA_COMMON_APPDATA");
    return join(normalise(folder != nullptr && *folder != '\0' ? folder : "."), "vxi");
}

std::string GetAppDirectory(std::string_view name) {
    return join(GetCommonDataDirectory(), name);
}

std::string GetPythonExe() {
    throw runtime::Exception("No registration of Python 2.5 on this system");
}

} // namespace vx::vxpath
