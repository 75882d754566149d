/*
 * Builds "tulip.vxcore" and its three children, each holding the same application object. "config"
 * and "search" register a fixed list of functions. "install" gets only what the program's wiring
 * adds to it.
 */
#include "tulip/vxcore/VXCoreNamespace.h"

#include "tulip/vxcore/config.h"
#include "tulip/vxcore/search.h"

namespace tulip::vxcore {

VXCoreNamespace::VXCoreNamespace(external::proxy::Context application, const Wiring& wiring) {
    setContext(application);
    setName("vxcore");
    // The children are added as search, config, install, which is the order the header numbers 1,
    // 2, 3; changing it shifts their ids.
    addNamespace("search", std::make_shared<SearchNamespace>(application));
    addNamespace("config", std::make_shared<ConfigNamespace>(application));
    addNamespace("install", std::make_shared<InstallNamespace>(application, wiring));
}

// The functions of the three children are registered here, in their fixed order, as
// they are built; those of "install" as the program wired them.

ConfigNamespace::ConfigNamespace(external::proxy::Context application) {
    setContext(std::move(application));
    setName("config");
    addFunction("GetDesktopData", &config::GetDesktopData);
    addFunction("GetDesktopConfig", &config::GetDesktopConfig);
    addFunction("GetAppData", &config::GetAppData);
    addFunction("GetAppConfig", &config::GetAppConfig);
}

InstallNamespace::InstallNamespace(external::proxy::Context application, const Wiring& wiring) {
    setContext(std::move(application));
    setName("install");
    // An empty Wiring (the default, as in tests) leaves "install" with no functions. Otherwise the
    // callback receives this namespace and registers into it directly, so the callback alone fixes
    // the functions and their order.
    if (wiring.install) {
        wiring.install(*this);
    }
}

SearchNamespace::SearchNamespace(external::proxy::Context application) {
    setContext(std::move(application));
    setName("search");
    addFunction("GenSearchUrl", &search::GenSearchUrl);
    addFunction("GetSearchTextForApp", &search::GetSearchTextForApp);
    addFunction("GetSearchBrandForApp", &search::GetSearchBrandForApp);
    addFunction("IsSearchProtectionEnabled", &search::IsSearchProtectionEnabled);
    addFunction("EnableSearchProtection", &search::EnableSearchProtection);
    addFunction("DisableSearchProtection", &search::DisableSearchProtection);
}

} // namespace tulip::vxcore
