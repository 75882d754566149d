/*
 * Carries work to the window's thread through a table of numbered jobs. run queues a job and sends
 * its id, runQueued claims and runs it on the window's thread, and a condition variable tells
 * senders when a job is done or the calls are closed.
 */
#include "WindowCalls.h"

#include "PlayerMessages.h"

namespace player {

namespace {

class Lock {
public:
    explicit Lock(SRWLOCK& l) : l_(l) { AcquireSRWLockExclusive(&l_); }
    ~Lock() { ReleaseSRWLockExclusive(&l_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    SRWLOCK& l_;
};

} // namespace

void WindowCalls::attach(HWND hwnd) {
    hwnd_ = hwnd;
    thread_ = GetCurrentThreadId();
}

WindowCalls::Outcome WindowCalls::run(std::function<void()> work, const Patience& patience) {
    // The window's own thread runs the work directly.
    if (GetCurrentThreadId() == thread_) {
        work();
        return Outcome::Done;
    }
    auto job = std::make_shared<Job>();
    job->work = std::move(work);
    std::uint64_t id;
    {
        Lock g(lock_);
        if (closed_)
            return Outcome::NotTaken;
        id = ++nextId_;
        jobs_.emplace(id, job);
    }
    Outcome outcome;
    for (;;) {
        DWORD_PTR result = 0;
        // Cleared so that a stale error cannot be read as a failed send when the call returns 0.
        SetLastError(0);
        const LRESULT sent = SendMessageTimeoutW(hwnd_, kRunWorkMessage, 0, static_cast<LPARAM>(id),
                                                 SMTO_NORMAL, patience.slice, &result);
        const DWORD error = GetLastError();
        Lock g(lock_);
        // Taken: the window's thread is on it (a listener may take long).
        while (job->state == Job::Taken && !(patience.untilClosed && closed_))
            SleepConditionVariableSRW(&changed_, &lock_, INFINITE, 0);
        if (job->state == Job::Done) {
            outcome = Outcome::Done;
        } else if (job->state == Job::Taken) {
            outcome = Outcome::Abandoned;
        } else if (!patience.untilClosed || closed_ ||
                   (sent == 0 && error != ERROR_TIMEOUT && error != 0)) {
            // Not taken, and no use trying again (or the window is gone).
            outcome = Outcome::NotTaken;
        } else {
            // A slice timed out with untilClosed and the job still waits, so the same id is sent
            // again.
            continue;
        }
        // Out of the table, so that a late message for it is ignored.
        jobs_.erase(id);
        return outcome;
    }
}

void WindowCalls::runQueued(std::uint64_t id) {
    std::shared_ptr<Job> job;
    {
        Lock g(lock_);
        auto it = jobs_.find(id);
        if (it == jobs_.end() || it->second->state != Job::Waiting)
            return;
        // The shared pointer is copied so the job outlives its erasure by a sender that gives up.
        job = it->second;
        job->state = Job::Taken;
    }
    // Run without the lock, so senders can check states and give up while it runs.
    job->work();
    {
        Lock g(lock_);
        job->state = Job::Done;
    }
    WakeAllConditionVariable(&changed_);
}

void WindowCalls::close() {
    {
        Lock g(lock_);
        closed_ = true;
    }
    WakeAllConditionVariable(&changed_);
}

void WindowCalls::open() {
    Lock g(lock_);
    closed_ = false;
}

} // namespace player
