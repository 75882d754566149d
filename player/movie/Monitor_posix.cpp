/*
 * Backs Monitor with a std::mutex and a std::condition_variable kept behind a pointer. wait()
 * borrows the hold the caller already has on the mutex, sleeps on the condition, and hands that
 * hold back still locked.
 */
#include "movie/Monitor.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace player::movie {

struct Monitor::State {
    std::mutex mutex;
    std::condition_variable changed;
};

Monitor::Monitor() : state_(std::make_unique<State>()) {}

Monitor::~Monitor() = default;

void Monitor::lock() {
    state_->mutex.lock();
}

void Monitor::unlock() {
    state_->mutex.unlock();
}

void Monitor::wait(std::int64_t milliseconds) {
    // The caller holds the lock; the unique_lock only borrows it.
    std::unique_lock<std::mutex> lock(state_->mutex, std::adopt_lock);
    if (milliseconds < 0)
        state_->changed.wait(lock);
    else
        state_->changed.wait_for(lock, std::chrono::milliseconds(milliseconds));
    // Releasing instead of letting the unique_lock end leaves the mutex locked, so the caller's
    // own unlock() still matches its lock().
    lock.release();
}

void Monitor::notifyAll() {
    state_->changed.notify_all();
}

std::int64_t Monitor::now() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace player::movie
