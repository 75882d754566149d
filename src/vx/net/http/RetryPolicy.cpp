/*
 * Computes how long a download waits before retrying, keeps the process-wide default policy, and
 * turns a Retry-After header into a wait. pause grows a step by doubling up to maxPause, scales it
 * by the jitter draw, and never goes below a server's Retry-After. The default policy is built on
 * first use and read or replaced only under defaultMutex; defaultPolicy hands out a copy.
 * parseRetryAfter accepts delay-seconds or a fixed-width HTTP-date.
 */
#include "vx/net/http/RetryPolicy.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <string>

namespace vx::net::http {

namespace {

std::mutex defaultMutex;

// Made at first use: a test program may set it while its own statics are made.
RetryPolicy& defaultRetryPolicy() {
    static RetryPolicy policy;
    return policy;
}

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) != 0;
    });
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Years are counted from March, so the leap day ends a year. Trace for 1970-01-01: y=1969,
    // era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 gives 0.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Text that is not all digits gives -1, which the range checks in parseHttpDate reject.
int number(std::string_view text) {
    return allDigits(text) ? std::stoi(std::string(text)) : -1;
}

// "Sun, 06 Nov 1994 08:49:37 GMT", the only form a server may send now.
std::optional<std::chrono::system_clock::time_point> parseHttpDate(std::string_view text) {
    static constexpr std::array<std::string_view, 12> months = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Checks only fixed positions of the 29-character form; the fields are parsed after this.
    if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT" ||
        text[7] != ' ' || text[11] != ' ' || text[16] != ' ' || text[19] != ':' ||
        text[22] != ':') {
        return std::nullopt;
    }
    const int day = number(text.substr(5, 2));
    const auto month = std::find(months.begin(), months.end(), text.substr(8, 3));
    const int year = number(text.substr(12, 4));
    const int hour = number(text.substr(17, 2));
    const int minute = number(text.substr(20, 2));
    const int second = number(text.substr(23, 2));
    // A second of 60 is let through for a leap second.
    if (day < 1 || day > 31 || month == months.end() || year < 0 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 60) {
        return std::nullopt;
    }
    const std::int64_t days = daysFromCivil(year, month - months.begin() + 1, day);
    return std::chrono::system_clock::time_point(
        std::chrono::seconds(days * 86400 + hour * 3600LL + minute * 60LL + second));
}

} // namespace

RetryPolicy::Duration RetryPolicy::pause(int failures, double draw,
                                         std::optional<Duration> retryAfter) const {
    Duration step = firstPause;
    // Doubling stops once the step reaches maxPause, so a large failure count cannot overflow it.
    // With firstPause 1000 and failures 3 the step is 4000; a draw of 0.5 gives 3000 ms.
    for (int i = 1; i < failures && step < maxPause; ++i) {
        step *= 2;
    }
    step = std::min(step, maxPause);
    const auto jittered = Duration(static_cast<Duration::rep>(
        static_cast<double>(step.count()) * (0.5 + 0.5 * std::clamp(draw, 0.0, 1.0))));
    // A Retry-After is a lower bound on the pause, not an addition to it.
    return retryAfter ? std::max(jittered, *retryAfter) : jittered;
}

void RetryPolicy::setDefault(RetryPolicy policy) {
    const std::lock_guard lock(defaultMutex);
    defaultRetryPolicy() = std::move(policy);
}

RetryPolicy RetryPolicy::defaultPolicy() {
    const std::lock_guard lock(defaultMutex);
    return defaultRetryPolicy();
}

bool isTransientStatus(int status) noexcept {
    return (status >= 500 && status <= 599) || status == 408 || status == 429;
}

std::optional<std::chrono::milliseconds>
parseRetryAfter(std::string_view value, std::chrono::system_clock::time_point now) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    if (allDigits(value)) {
        // Beyond a day it is as good as never; the cap keeps the arithmetic small.
        const long long seconds = value.size() > 6 ? 999999 : std::stoll(std::string(value));
        return std::chrono::seconds(seconds);
    }
    const auto date = parseHttpDate(value);
    if (!date) {
        return std::nullopt;
    }
    if (*date <= now) {
        return std::chrono::milliseconds(0);
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(*date - now);
}

} // namespace vx::net::http
