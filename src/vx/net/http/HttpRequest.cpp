#include "vx/net/http/HttpRequest.h"

#include "vx/logger.h"

#include <mutex>
#include <utility>

namespace vx::net::http {

namespace {

std::mutex stallMutex;
runtime::http::StallRule stall{HttpRequest::defaultStallBytes, HttpRequest::defaultStallSeconds};

// The user's proxy settings, with each route they chose written to the log: a request
// that fails behind a proxy is then read with the proxy in view.
class LoggedProxies : public runtime::http::ProxyResolver {
public:
    runtime::http::Route route(const runtime::http::Destination& destination) const override {
        runtime::http::Route route = runtime::http::systemProxies().route(destination);
        if (route.proxy) {
            logger::info("Through the proxy {} ({}) to {}", route.proxy->text(), route.why,
                         destination.url);
        } else if (!route.why.empty()) {
            logger::info("Straight to {} ({})", destination.url, route.why);
        }
        return route;
    }
};

const LoggedProxies loggedProxies;

// The creation lines come before the base request exists, so they are written while
// its argument is prepared.
runtime::Uri announced(runtime::Uri uri) {
    logger::info("Create httpget");
    logger::info(uri.toString().c_str());
    return uri;
}

} // namespace

HttpRequest::HttpRequest(runtime::Uri uri, float timeout) : HttpGet(announced(std::move(uri))) {
    logger::info("Set timeout");
    setTimeout(timeout);
    setStallRule(defaultStallRule());
    setProxyResolver(loggedProxies);
}

void HttpRequest::setDefaultStallRule(runtime::http::StallRule rule) noexcept {
    const std::lock_guard lock(stallMutex);
    stall = rule;
}

runtime::http::StallRule HttpRequest::defaultStallRule() noexcept {
    const std::lock_guard lock(stallMutex);
    return stall;
}

} // namespace vx::net::http
