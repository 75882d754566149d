// The retry policy's arithmetic: pauses and Retry-After.
#include "vx/net/http/RetryPolicy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using vx::net::http::RetryPolicy;

// The expected values fit a pause drawn between half and all of a base of 1000 ms, doubled for
// each failure after the first and capped at 16000 ms. One failure spans 500 to 1000, so random
// 0.5 gives 750. Four failures span 4000 to 8000. Forty failures with random 0 still give 8000,
// half the cap, so a large count must not overflow the doubling.
TEST(RetryPolicy, PausesDoubleUpToTheCapWithinTheirJitter) {
    const RetryPolicy policy;
    struct Case {
        int failures;
        double random;
        long long expected;
    };
    for (const Case& c : {Case{1, 0.0, 500}, Case{1, 0.5, 750}, Case{1, 1.0, 1000},
                          Case{2, 1.0, 2000}, Case{4, 0.0, 4000}, Case{4, 1.0, 8000},
                          Case{5, 1.0, 16000}, Case{9, 1.0, 16000}, Case{40, 0.0, 8000}}) {
        EXPECT_EQ(policy.pause(c.failures, c.random).count(), c.expected)
            << c.failures << " failures, random " << c.random;
    }
    // Retry-After is a floor, not a replacement.
    EXPECT_EQ(policy.pause(1, 1.0, milliseconds(7000)).count(), 7000);
    // Three failures at random 1.0 give 4000 ms, which is more than the 10 ms hint, so the hint
    // changes nothing.
    EXPECT_EQ(policy.pause(3, 1.0, milliseconds(10)).count(), 4000);
}

TEST(RetryPolicy, TransientStatuses) {
    // 5xx statuses up to and including 599 count as transient, as do 408 and 429; 499 and 600,
    // just outside that band, do not.
    for (int status : {500, 502, 503, 504, 599, 408, 429}) {
        EXPECT_TRUE(vx::net::http::isTransientStatus(status)) << status;
    }
    for (int status : {200, 206, 301, 400, 401, 403, 404, 410, 416, 499, 600}) {
        EXPECT_FALSE(vx::net::http::isTransientStatus(status)) << status;
    }
}

// now is the same instant as the first date case, so that case yields 0 and 08:50:07 yields 30000
// ms. A date already past is clamped to 0 rather than refused, while negative, fractional, empty
// or non-numeric text, a zone other than GMT and an unknown month give no value.
TEST(RetryPolicy, RetryAfterInSecondsOrAsADate) {
    // 1994-11-06 08:49:37 UTC.
    const auto now = std::chrono::system_clock::time_point(seconds(784111777));
    struct Case {
        const char* value;
        std::optional<long long> expected; // ms
    };
    for (const Case& c :
         {Case{"120", 120000}, Case{" 0 ", 0}, Case{"Sun, 06 Nov 1994 08:49:37 GMT", 0},
          Case{"Sun, 06 Nov 1994 08:50:07 GMT", 30000},
          Case{"Sun, 06 Nov 1994 08:00:00 GMT", 0}, // past
          Case{"Mon, 07 Nov 1994 08:49:37 GMT", 86400000},
          Case{"Wed, 01 Mar 2000 00:00:00 GMT", 167757023000}, Case{"-5", std::nullopt},
          Case{"1.5", std::nullopt}, Case{"soon", std::nullopt}, Case{"", std::nullopt},
          Case{"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
          Case{"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt}}) {
        const auto parsed = vx::net::http::parseRetryAfter(c.value, now);
        // ASSERT ends the test when nothing came back, so parsed is never dereferenced while
        // empty.
        if (c.expected) {
            ASSERT_TRUE(parsed.has_value()) << c.value;
            EXPECT_EQ(parsed->count(), *c.expected) << c.value;
        } else {
            EXPECT_FALSE(parsed.has_value()) << c.value;
        }
    }
}

} // namespace
