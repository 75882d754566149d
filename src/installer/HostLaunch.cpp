/*
 * Builds the movie player window and the application object around it, keeps both in file-level
 * shared pointers that the accessors hand out, and destroys the window on close.
 */
#include "installer/HostLaunch.h"

#include "FinboxWindow.h"
#include "installer/InstallerApplication.h"
#include "tulip/vxcore/install.h"

namespace installer {
namespace {

std::shared_ptr<FinboxWindow> window;
std::shared_ptr<InstallerApplication> app;

} // namespace

tulip::Wiring programWiring() {
    tulip::Wiring wiring;
    wiring.install = &tulip::vxcore::install::registerFunctions;
    return wiring;
}

void launchInstallerUi(const MovieWindowSettings& settings) {
    auto made = std::make_shared<FinboxWindow>(settings.moviePath, settings.title, settings.width,
                                               settings.height, "IDI_ICON1", programWiring());
    try {
        auto madeApp = std::make_shared<InstallerApplication>();
        madeApp->registerInterface("IApplicationWindow", made);
        app = std::move(madeApp);
    } catch (...) {
        // A throw from the application object's creation or registration destroys the already
        // built window, so nothing is left on screen and both pointers stay null.
        made->destroy();
        throw;
    }
    // Stored only after the application succeeded, so hostWindow() never returns a window without
    // an application.
    window = std::move(made);
}

std::shared_ptr<FinboxWindow> hostWindow() {
    return window;
}

std::shared_ptr<InstallerApplication> application() {
    return app;
}

void closeInstallerUi() {
    if (window) {
        window->destroy();
    }
}

} // namespace installer
