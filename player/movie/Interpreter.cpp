/*
 * Plays a parsed movie step by step on the movie thread, while other threads answer the program's
 * calls and press the button through the same monitor. Shared state (the screen, the answer table,
 * the inbox of call names, and the button and stop flags) changes only under the monitor, and
 * waiting steps sleep on it until notified. Calls out to the stage are made after the monitor is
 * released. play needs a movie that load accepted, since run reads movie_'s steps, and stop ends
 * any wait so that run returns false.
 */
#include "movie/Interpreter.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace player::movie {

namespace {

constexpr char kNullReply[] = "<null/>";

// "30", "0.5", "0.25": whole seconds, then up to three decimals without trailing zeros.
std::string formatSeconds(double s) {
    std::string out = std::to_string(static_cast<int>(s));
    // Rounded to milliseconds: 0.25 gives 250, which is appended as ".250" and trimmed to "0.25".
    int ms = static_cast<int>((s - static_cast<int>(s)) * 1000 + 0.5);
    if (ms > 0 && ms < 1000) {
        const char fraction[] = {'.', static_cast<char>('0' + ms / 100),
                                 static_cast<char>('0' + ms / 10 % 10),
                                 static_cast<char>('0' + ms % 10)};
        out.append(fraction, sizeof fraction);
        // The fraction holds a nonzero digit, so trimming stops before the dot.
        while (out.back() == '0')
            out.pop_back();
    }
    return out;
}

std::string orDash(const std::string& name) {
    return name.empty() ? std::string("-") : name;
}

} // namespace

Interpreter::Interpreter(Stage& stage, std::string title) : stage_(stage) {
    screen_.title = std::move(title);
    screen_.state = "no movie";
}

bool Interpreter::load(ParseResult parsed) {
    {
        std::lock_guard<Monitor> g(monitor_);
        // All shared state is reset, stopping_ included, so a stop of the previous movie does not
        // carry over.
        stopping_ = false;
        buttonPressed_ = false;
        inbox_.clear();
        answers_.clear();
        screen_ = Screen{};
        movie_ = std::move(parsed.movie);
        if (movie_) {
            // The answers at the head of the movie hold from the moment it is loaded,
            // so a call of the program that comes at once finds them.
            for (const auto& step : movie_->steps) {
                // Only the leading Answer steps, mixed with display steps, are taken here; the
                // first other step ends the scan, and later answers take effect when run reaches
                // them.
                if (step.op == Op::Answer)
                    answers_[step.name] = step.text;
                else if (step.op != Op::Title && step.op != Op::Status && step.op != Op::Progress &&
                         step.op != Op::Bar && step.op != Op::Label)
                    break;
            }
            screen_.state = "playing";
        } else {
            screen_.message = "This movie cannot be played: " + parsed.error;
            screen_.state = "cannot be played";
        }
    }
    stage_.redraw();
    if (!movie_) {
        stage_.record(0, "unreadable", parsed.error);
        return false;
    }
    return true;
}

void Interpreter::play() {
    stage_.record(0, "start", {});
    // A stopped or failed movie keeps its state and records no end.
    if (!run())
        return;
    {
        std::lock_guard<Monitor> g(monitor_);
        screen_.state = "finished";
    }
    stage_.record(0, "end", {});
    stage_.redraw();
}

void Interpreter::stop() {
    {
        std::lock_guard<Monitor> g(monitor_);
        stopping_ = true;
    }
    // Every waiter is woken, so waitLocked sees the flag at once and returns false.
    monitor_.notifyAll();
}

std::optional<std::string> Interpreter::answerProgramCall(const std::string& request) {
    const std::string name = invokeName(request);
    std::optional<std::string> reply;
    bool progress = false;
    {
        std::lock_guard<Monitor> g(monitor_);
        if (movie_ && !stopping_) {
            auto it = answers_.find(name);
            // An unknown name falls back to the "*" answer, and then to the null reply.
            if (it == answers_.end())
                it = answers_.find("*");
            reply = it != answers_.end() ? it->second : kNullReply;
            // Each answered call's name is queued even when no Wait wants it; a later Wait drains
            // the queue and discards names it does not list.
            inbox_.push_back(name);
            // A progress line, and an error's text, show as the progress line.
            if (name == "OnProgress" || name == "OnError") {
                if (auto text = firstStringArgument(request)) {
                    screen_.progress = std::move(*text);
                    progress = true;
                }
            }
        }
    }
    monitor_.notifyAll();
    stage_.record(0, "host-call", orDash(name) + " " + request);
    // An empty reply means there is no movie or it is being stopped.
    if (!reply) {
        stage_.record(0, "no-movie", orDash(name));
        return reply;
    }
    stage_.record(0, "answer", orDash(name) + " " + *reply);
    if (progress)
        stage_.redraw();
    return reply;
}

bool Interpreter::pressButton() {
    {
        std::lock_guard<Monitor> g(monitor_);
        // A click counts only while a Button step shows its button.
        if (screen_.button.empty())
            return false;
        buttonPressed_ = true;
    }
    monitor_.notifyAll();
    return true;
}

Screen Interpreter::screen() const {
    std::lock_guard<Monitor> g(monitor_);
    return screen_;
}

bool Interpreter::stopRequested() {
    std::lock_guard<Monitor> g(monitor_);
    return stopping_;
}

// Records the stop at the step that saw it and returns false, so the movie ends.
bool Interpreter::stopped(const Step& step) {
    stage_.record(step.line, "stopped", {});
    return false;
}

template <class Done>
bool Interpreter::waitLocked(std::unique_lock<Monitor>&, double seconds, Done done) {
    // Whole milliseconds, rounded up: a wait never ends before its time.
    const std::int64_t limit = static_cast<std::int64_t>(std::max(seconds, 0.0) * 1000 + 0.999);
    const std::int64_t deadline = Monitor::now() + limit;
    // done() is checked first, so a condition met as the stop arrives still counts; it runs while
    // the caller's lock holds the monitor.
    while (!done()) {
        if (stopping_)
            return false;
        if (seconds < 0) {
            monitor_.wait(-1);
            continue;
        }
        // The time left is recomputed after each wake, since a notification for another reason
        // also ends a wait.
        const std::int64_t left = deadline - Monitor::now();
        if (left <= 0)
            return false;
        monitor_.wait(left);
    }
    return true;
}

void Interpreter::show(std::string Screen::*field, const std::string& text, const Step& step,
                       std::string_view event) {
    {
        std::lock_guard<Monitor> g(monitor_);
        screen_.*field = text;
    }
    stage_.record(step.line, event, text);
    stage_.redraw();
}

void Interpreter::fail(const Step& step, const std::string& text) {
    const std::string line = std::to_string(step.line);
    {
        std::lock_guard<Monitor> g(monitor_);
        screen_.message = "Movie failed at line " + line + ": " + text;
        screen_.state = "failed";
    }
    stage_.record(step.line, "fail", line + " " + text);
    stage_.redraw();
}

// A call of the program, refused without script access as the real control does.
// False when the movie was stopped before the program answered.
bool Interpreter::callProgram(const Step& step, const std::string& request, std::string& reply) {
    std::optional<std::string> got;
    if (!stage_.scriptAccess()) {
        stage_.record(step.line, "refused call", orDash(invokeName(request)));
        // Without script access the step goes on with the null reply, and a later Expect sees that
        // reply.
        got = kNullReply;
    } else if (!stage_.call(request, got)) {
        return false;
    }
    if (got) {
        stage_.record(step.line, "reply", *got);
        reply = std::move(*got);
    } else {
        // With no reply, reply is cleared, so a later Expect compares against empty.
        stage_.record(step.line, "no-reply", {});
        reply.clear();
    }
    return true;
}

// Returns false when the movie must end (stopped or failed).
bool Interpreter::run() {
    // loops holds the nested Repeat blocks as a stack, and each entry's count goes down at its
    // RepeatEnd.
    const std::vector<Step>& steps = movie_->steps;
    std::vector<std::pair<std::size_t, std::int64_t>> loops; // begin step, rounds left
    std::string reply;
    std::size_t pc = 0;
    while (pc < steps.size()) {
        const Step& s = steps[pc];
        // The stop flag is checked before every step, so a stop that comes between waits ends the
        // movie at the next step.
        if (stopRequested())
            return stopped(s);
        std::size_t next = pc + 1;
        switch (s.op) {
        case Op::Title:
            show(&Screen::title, s.text, s, "title");
            break;
        case Op::Status:
            show(&Screen::status, s.text, s, "status");
            break;
        case Op::Progress:
            show(&Screen::progress, s.text, s, "progress");
            break;
        case Op::Bar: {
            std::lock_guard<Monitor> g(monitor_);
            screen_.bar = static_cast<int>(s.count);
        }
            stage_.record(s.line, "bar", std::to_string(s.count));
            stage_.redraw();
            break;
        case Op::Call:
        case Op::Raw:
            if (s.op == Op::Call)
                stage_.record(s.line, "call", s.name + " " + s.text);
            else
                stage_.record(s.line, "raw", s.text);
            // reply keeps the last Call or Raw answer until the next one, and Expect compares
            // against it.
            if (!callProgram(s, s.text, reply))
                return stopped(s);
            break;
        case Op::Expect:
            if (reply != s.text) {
                fail(s, "expected " + s.text + " but the reply was " +
                            (reply.empty() ? std::string("empty") : reply));
                return false;
            }
            stage_.record(s.line, "expect ok", s.text);
            break;
        case Op::Answer: {
            std::lock_guard<Monitor> g(monitor_);
            answers_[s.name] = s.text;
            break;
        }
        case Op::Wait: {
            std::string names;
            for (const auto& n : s.names)
                names += (names.empty() ? "" : " ") + n;
            stage_.record(s.line, "wait", names);
            std::size_t which = 0;
            bool got;
            {
                std::unique_lock<Monitor> lock(monitor_);
                got = waitLocked(lock, s.seconds, [&] {
                    // Names are taken from the front one at a time. Names not listed are dropped,
                    // and the first listed one picks the branch.
                    while (!inbox_.empty()) {
                        std::string name = std::move(inbox_.front());
                        inbox_.pop_front();
                        auto it = std::find(s.names.begin(), s.names.end(), name);
                        if (it != s.names.end()) {
                            which = static_cast<std::size_t>(it - s.names.begin());
                            return true;
                        }
                    }
                    return false;
                });
            }
            if (!got) {
                // A failed wait is a stop when the flag is set; otherwise it is a timeout that
                // fails the movie.
                if (stopRequested())
                    return stopped(s);
                stage_.record(s.line, "timeout", names);
                fail(s, "no call of " + names + " within " + formatSeconds(s.seconds) + " s");
                return false;
            }
            stage_.record(s.line, "got", s.names[which]);
            // A listed name with a label jumps to its target and leaves any Repeat blocks; without
            // a label, the next step follows.
            if (!s.labels[which].empty()) {
                loops.clear();
                next = s.targets[which];
            }
            break;
        }
        case Op::FsCommand:
            stage_.record(s.line, "fscommand", s.text.empty() ? s.name : s.name + " " + s.text);
            if (!stage_.scriptAccess())
                stage_.record(s.line, "refused fscommand", s.name);
            else if (!stage_.fsCommand(s.name, s.text))
                return stopped(s);
            break;
        case Op::Button: {
            {
                std::lock_guard<Monitor> g(monitor_);
                screen_.button = s.text;
                buttonPressed_ = false;
            }
            stage_.record(s.line, "button", s.text);
            stage_.redraw();
            bool byUser;
            bool stop;
            {
                std::unique_lock<Monitor> lock(monitor_);
                // False means the time ran out or the movie stopped. The stop flag read below
                // tells which, and otherwise the press is reported as by timer.
                byUser = waitLocked(lock, s.seconds, [&] { return buttonPressed_; });
                // The button is hidden under the same lock, so a click after the wait is refused
                // by pressButton.
                screen_.button.clear();
                stop = stopping_;
            }
            stage_.redraw();
            if (stop)
                return stopped(s);
            stage_.record(s.line, "press", s.text + (byUser ? " by user" : " by timer"));
            break;
        }
        case Op::Drag: {
            stage_.record(s.line, "drag",
                          std::to_string(s.dx) + " " + std::to_string(s.dy) +
                              (s.flag ? " shift" : ""));
            std::string request;
            std::string error;
            // The StartMove request is built with empty arguments, and its reply goes to
            // startReply, which leaves reply for a later Expect.
            buildRequest("tulip.window.StartMove", "", request, error);
            // The cursor is parked before the program is told that a move starts, and then the
            // window is dragged.
            if (!stage_.parkCursor())
                return stopped(s);
            stage_.record(s.line, "call", "tulip.window.StartMove " + request);
            std::string startReply;
            if (!callProgram(s, request, startReply))
                return stopped(s);
            std::string where;
            if (!stage_.drag(s.dx, s.dy, s.flag, where))
                return stopped(s);
            stage_.record(s.line, "window", where);
            break;
        }
        case Op::Close:
            stage_.record(s.line, "close", {});
            if (!stage_.close())
                return stopped(s);
            break;
        case Op::Sleep: {
            bool stop;
            {
                std::unique_lock<Monitor> lock(monitor_);
                // The condition is never met, so the wait lasts the full time or until a stop.
                waitLocked(lock, s.seconds, [] { return false; });
                stop = stopping_;
            }
            // Stopped during the last line's sleep is stopped, not the movie's end.
            if (stop)
                return stopped(s);
            break;
        }
        case Op::RepeatBegin:
            // A count of zero jumps past s.target; otherwise the block is pushed with its count.
            if (s.count == 0)
                next = s.target + 1;
            else
                loops.emplace_back(pc, s.count);
            break;
        case Op::RepeatEnd:
            // With count 3, the count drops to 2 and then 1, each time jumping back to the step
            // after RepeatBegin; at 0 the entry is popped, so the body runs three times.
            if (!loops.empty() && --loops.back().second > 0)
                next = loops.back().first + 1;
            else if (!loops.empty())
                loops.pop_back();
            break;
        case Op::Label:
            break;
        case Op::Goto:
            // A Goto leaves all open Repeat blocks, so their counts do not apply after the jump.
            loops.clear();
            next = s.target;
            break;
        case Op::Stop:
            stage_.record(s.line, "stop", {});
            // Stop ends the movie normally: play records its end and shows it as finished.
            return true;
        case Op::Fail:
            fail(s, s.text);
            return false;
        }
        pc = next;
    }
    return true;
}

} // namespace player::movie
