/*
 * Builds the "tulip" root of the movie's name tree: the three child namespaces, each given the
 * same application object, then the two functions. The registration order here matches the ids the
 * header gives, and only "vxcore" receives the wiring.
 */
#include "tulip/TulipNamespace.h"

#include "runtime/Exception.h"
#include "tulip/browser/BrowserNamespace.h"
#include "tulip/vxcore/VXCoreNamespace.h"
#include "tulip/window/WindowNamespace.h"

namespace tulip {

TulipNamespace::TulipNamespace(external::proxy::Context application, const Wiring& wiring) {
    setContext(application);
    setName("tulip");
    addNamespace("browser", std::make_shared<browser::BrowserNamespace>(application));
    addNamespace("vxcore", std::make_shared<vxcore::VXCoreNamespace>(application, wiring));
    addNamespace("window", std::make_shared<window::WindowNamespace>(application));
    addFunction("init", &init);
    addFunction("GetAppName", &GetAppName);
}

vx::Variant init(const vx::Variant::List&, const external::proxy::Context&) {
    return vx::Variant(std::int32_t{1});
}

vx::Variant GetAppName(const vx::Variant::List&, const external::proxy::Context& context) {
    // An empty context is refused with an exception instead of being dereferenced.
    if (!context) {
        throw runtime::Exception("No application object to name");
    }
    return vx::Variant(context->name());
}

} // namespace tulip
