// Runs work on the player window's thread for other threads: the movie thread's calls
// of the program's listener (which must be called on the window's thread) and the
// program's calls into the movie (FPCCallFunctionA, from any thread).
//
// A sender queues the work and sends the window kRunWorkMessage with its id; the window
// procedure runs it. Every send is bounded (SendMessageTimeout): a thread blocked in a
// plain SendMessage to a window whose thread is waiting for that very thread (a
// listener that joins a worker which calls into the movie; WM_NCDESTROY waiting for the
// movie thread) would never return. What a sender does when a try ends without the
// window's thread taking the work is its Patience.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace player {

class WindowCalls {
public:
    struct Patience {
        DWORD slice;      // ms one try waits for the window's thread to take the work
        bool untilClosed; // try again after each slice until close(), and give up work
                          // already taken once close() comes; else NotTaken after one try
    };
    // The movie thread: it must not do the work itself, and close() comes when the
    // window stops the movie.
    static constexpr Patience kUntilClosed{100, true};
    // A caller that can do the work itself when the window's thread does not take it
    // in time (its loop has ended, or it is busy waiting for this caller).
    static constexpr Patience kOneTry{200, false};

    enum class Outcome {
        Done,      // the work has run (on the window's thread)
        NotTaken,  // it has not run and never will
        Abandoned, // close() came while the window's thread ran it; it may still be running
    };

    // Window's thread, once the window exists.
    void attach(HWND hwnd);

    // Runs `work` on the window's thread (at once when called there) and waits for it as
    // `patience` says. `work` must own what it touches: after NotTaken or Abandoned the
    // caller goes on while the work may run late or still be running.
    Outcome run(std::function<void()> work, const Patience& patience);

    // Window's thread: kRunWorkMessage's handler. An id that is done, given up or
    // unknown is ignored (a sender may send the same id again after a time-out).
    void runQueued(std::uint64_t id);

    // Any thread: senders with untilClosed stop waiting and new work is not queued, until
    // open(). Used while the movie stops.
    void close();
    void open();

private:
    struct Job {
        enum State { Waiting, Taken, Done };
        State state = Waiting;
        std::function<void()> work;
    };

    HWND hwnd_ = nullptr;
    DWORD thread_ = 0;
    // Guards everything below; changed_ wakes senders when a job is done or on close().
    SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE changed_ = CONDITION_VARIABLE_INIT;
    bool closed_ = false;
    std::map<std::uint64_t, std::shared_ptr<Job>> jobs_;
    std::uint64_t nextId_ = 0;
};

} // namespace player
