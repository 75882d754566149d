// Included by a test program whose downloads fail on purpose: they are tried again as
// often as the program's would be, without the pauses between the attempts.
#pragma once

#include "vx/net/http/RetryPolicy.h"

namespace testing_support {

inline const bool quickRetries = [] {
    vx::net::http::RetryPolicy policy;
    policy.sleep = [](vx::net::http::RetryPolicy::Duration) {};
    vx::net::http::RetryPolicy::setDefault(policy);
    return true;
}();

} // namespace testing_support
