// What the program wires into the tree of names at its top, where it makes the
// application object: the functions of "tulip.vxcore.install". Nothing below the
// program decides which of them the movie may call; a tree built without them (tests,
// fuzz targets, benchmarks) has that namespace, but no functions in it.
#pragma once

#include "external/proxy/NamespaceResolver.h"

#include <functional>

namespace tulip {

struct Wiring {
    // Registers the functions of "tulip.vxcore.install" in their fixed order; empty:
    // none.
    std::function<void(external::proxy::NamespaceResolver& install)> install;
};

} // namespace tulip
