// The product's bootstrapper is a Windows program started through the Windows shell;
// this system has neither.
#include "tulip/vxcore/install.h"

#include "runtime/Exception.h"

namespace tulip::vxcore::install {

void startBootstrapper(const BootstrapperCall& call) {
    throw runtime::Exception("No Windows shell to start " + call.file + " with");
}

} // namespace tulip::vxcore::install
