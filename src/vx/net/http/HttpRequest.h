// The product's GET request: the runtime's client with the product's time-out and stall
// rule and a log trail of its creation. Same ownership and thread rules as
// runtime::http::HttpGet.
#pragma once

#include "runtime/Uri.h"
#include "runtime/http/Client.h"

#include <cstddef>

namespace vx::net::http {

class HttpRequest : public runtime::http::HttpGet {
public:
    static constexpr float defaultTimeout = 30.0f;
    // A server that sends less than 1 KiB in a minute is taken as gone: at that rate
    // even the smallest of our downloads would take hours.
    static constexpr std::size_t defaultStallBytes = 1024;
    static constexpr double defaultStallSeconds = 60.0;

    explicit HttpRequest(runtime::Uri uri, float timeout = defaultTimeout);

    // The stall rule every request made from now on gets; the default one unless
    // changed. Only tests change it (small numbers, so that a stall shows in seconds);
    // any thread may call.
    static void setDefaultStallRule(runtime::http::StallRule rule) noexcept;
    static runtime::http::StallRule defaultStallRule() noexcept;
};

} // namespace vx::net::http
