#include "runtime/http/Proxy.h"

namespace runtime::http {

ProxySettings userProxySettings() {
    return {};
}

// No system-wide proxy settings of the Windows kind here.
const ProxyResolver& systemProxies() {
    return directRoutes();
}

} // namespace runtime::http
