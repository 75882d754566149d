#include "vx/net/http/HttpRequest.h"

#include "vx/logger.h"

#include <mutex>
#include <utility>

namespace vx::net::http {

namespace {

std::mutex stallMutex;
runtime::http::StallRule stall{HttpRequest::defaultStallBytes, HttpRequest::defaultStallSeconds};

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
