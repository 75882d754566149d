// The interpreter's lock and the condition its movie thread sleeps on. On Windows they
// are the system's own (a slim reader/writer lock and a condition variable): the C++
// library reaches those only through a POSIX threads layer, which would be a fifth of
// the player library. Elsewhere they are the C++ library's.
//
// lock() and unlock() make it usable with std::lock_guard and std::unique_lock.
#pragma once

#include <cstdint>
#include <memory>

namespace player::movie {

class Monitor {
public:
    Monitor();
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    void lock();
    void unlock();
    // Called with the lock held: gives it up until notifyAll() or until `milliseconds`
    // pass (negative: no limit), then holds it again. It may also return early, so the
    // caller checks what it waits for again.
    void wait(std::int64_t milliseconds);
    // Wakes every waiter. Any thread, with or without the lock.
    void notifyAll();

    // A clock that only goes forward, in milliseconds, for the waits' deadlines.
    static std::int64_t now();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace player::movie
