// When and how often a download tries again after a transient failure: a refused or
// reset connection, a time-out or stall, a body or head cut short (or malformed, which
// a cut looks like), or an answer of 5xx, 408 or 429. Other 4xx answers and a redirect
// that cannot be followed are final.
//
// A download gets `attempts` tries in a row that bring no body byte it did not have
// before; a try that moved it forward starts the count (and the pauses) afresh, up to
// `maxAttempts` tries in all. Between tries it pauses: `firstPause` before the second,
// doubling each time up to `maxPause`, each pause drawn at random between half and all
// of that (so that many clients cut off at once do not come back at once). A Retry-After
// of the answer is waited out in full when it asks for no more than `maxRetryAfter`; an
// answer that asks for longer is taken as final.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace vx::net::http {

struct RetryPolicy {
    using Duration = std::chrono::milliseconds;

    int attempts = 5;
    int maxAttempts = 20;
    Duration firstPause{1000};
    Duration maxPause{16000};
    Duration maxRetryAfter{120000};
    // Waits out a pause; empty: the calling thread sleeps. Tests record the pauses here.
    std::function<void(Duration)> sleep;
    // A number in [0, 1) for the jitter; empty: a generator of each download's own.
    std::function<double()> random;

    // The pause after `failures` tries failed in a row (1 after the first), with
    // `draw` in [0, 1) placing it between half and all of the growing step, and at
    // least `retryAfter` when the server asked for that.
    Duration pause(int failures, double draw, std::optional<Duration> retryAfter = {}) const;

    // The policy every download uses unless its downloader was given one; the standard
    // one unless changed (the end-to-end tests' builds shorten it). Any thread may call.
    static void setDefault(RetryPolicy policy);
    static RetryPolicy defaultPolicy();
};

// 5xx, 408 (Request Timeout) and 429 (Too Many Requests): worth asking again.
bool isTransientStatus(int status) noexcept;

// A Retry-After value as a wait from `now`: delay-seconds or an HTTP-date (a date in the
// past waits nothing); nullopt when it is neither.
std::optional<std::chrono::milliseconds> parseRetryAfter(std::string_view value,
                                                         std::chrono::system_clock::time_point now);

} // namespace vx::net::http
