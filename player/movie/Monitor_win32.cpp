#include "movie/Monitor.h"

#include <windows.h>

namespace player::movie {

struct Monitor::State {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
};

Monitor::Monitor() : state_(std::make_unique<State>()) {}

// Neither the lock nor the condition holds anything to release.
Monitor::~Monitor() = default;

void Monitor::lock() {
    AcquireSRWLockExclusive(&state_->lock);
}

void Monitor::unlock() {
    ReleaseSRWLockExclusive(&state_->lock);
}

void Monitor::wait(std::int64_t milliseconds) {
    // INFINITE is the largest DWORD; a longer finite wait is cut to just below it and
    // the caller waits again.
    const DWORD limit = milliseconds < 0 ? INFINITE
                        : milliseconds >= static_cast<std::int64_t>(INFINITE)
                            ? INFINITE - 1
                            : static_cast<DWORD>(milliseconds);
    // A timeout (FALSE) is not an error here: the caller looks at its deadline.
    SleepConditionVariableSRW(&state_->changed, &state_->lock, limit, 0);
}

void Monitor::notifyAll() {
    WakeAllConditionVariable(&state_->changed);
}

std::int64_t Monitor::now() {
    // The performance counter, not the tick count: a tick is up to 16 ms, and a wait
    // must not end that much before its time.
    LARGE_INTEGER frequency, count;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&count);
    const LONGLONG f = frequency.QuadPart;
    return static_cast<std::int64_t>(count.QuadPart / f * 1000 + count.QuadPart % f * 1000 / f);
}

} // namespace player::movie
