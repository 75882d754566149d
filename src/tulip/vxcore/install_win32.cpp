// Starting the product's bootstrapper through the Windows shell.
#include "tulip/vxcore/install.h"

#include "runtime/win32/WinText.h"

#include <windows.h>

#include <shellapi.h>

namespace tulip::vxcore::install {

void startBootstrapper(const BootstrapperCall& call) {
    ShellExecuteW(nullptr, L"open", runtime::win32::widen(call.file).c_str(),
                  runtime::win32::widen(call.parameters).c_str(),
                  runtime::win32::widen(call.directory).c_str(), SW_SHOWNORMAL);
}

} // namespace tulip::vxcore::install
