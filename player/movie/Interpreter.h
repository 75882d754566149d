// The movie interpreter: runs a parsed movie's steps (what the window shows, calls of
// the program, waits for the program's calls, repeats and jumps) and answers the
// program's calls from the movie's answer table. Portable: what needs the window or
// the program goes through Stage, so the host build tests the semantics with a stage
// of its own.
//
// Threads: play() runs on the movie's own thread; stop(), answerProgramCall() and
// screen() may be called from any thread; load() and pressButton() from the thread that
// owns the window (load() only while play() is not running).
#pragma once

#include "movie/Monitor.h"
#include "movie/Movie.h"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace player::movie {

// What the window shows.
struct Screen {
    std::string title;
    std::string status;
    std::string progress;
    std::string button;  // the button's label; empty: no button
    std::string message; // a failure, shown in red
    std::string state;   // "no movie", "playing", "finished", "failed", "cannot be played"
    int bar = -1;        // percent; -1: hidden
};

// Where the movie plays: the window and, behind it, the program. The movie thread's
// requests (call, fsCommand, parkCursor, drag, close) are carried out on the window's
// thread and return false when the movie is being stopped before they were done.
class Stage {
public:
    virtual ~Stage() = default;
    // One transcript event; movieLine 0 when no line of the movie made it. Any thread.
    virtual void record(int movieLine, std::string_view event, std::string_view detail) = 0;
    // The screen changed. Any thread.
    virtual void redraw() = 0;
    // Whether the program allows the movie to call it.
    virtual bool scriptAccess() = 0;
    // Calls the program's listener with the request; `reply` is what the listener set
    // with FPCSetReturnValueA, nothing when it set none.
    virtual bool call(const std::string& request, std::optional<std::string>& reply) = 0;
    virtual bool fsCommand(const std::string& command, const std::string& args) = 0;
    // Puts the system cursor outside the window and drops the moves queued until then.
    virtual bool parkCursor() = 0;
    // A drag of the window by (dx, dy); `where` is "LEFT TOP" of the window afterwards.
    virtual bool drag(int dx, int dy, bool shift, std::string& where) = 0;
    // The system's close command, as Alt+F4 gives it.
    virtual bool close() = 0;
};

class Interpreter {
public:
    // `stage` must outlive the interpreter. Before any movie the screen shows `title`
    // and the state "no movie".
    Interpreter(Stage& stage, std::string title);
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // Takes a new movie, or shows why the file is not one (`parsed.error`): the screen
    // and the answers of the last movie are cleared, the `answer` lines at the head of
    // the new movie hold from now on, and stop() is undone. True when it can play.
    bool load(ParseResult parsed);

    // Plays the loaded movie until its end, a failure or stop(); writes "start" first,
    // and "end" when it came to its end.
    void play();

    // play() returns soon, whatever it waits for.
    void stop();

    // The movie's answer to a call of the program, from the answer table; the call
    // also counts for the movie's `wait`. Nothing when no movie is loaded or it is
    // being stopped.
    std::optional<std::string> answerProgramCall(const std::string& request);

    // A click on the button; false when none is shown.
    bool pressButton();

    Screen screen() const;

private:
    bool run();
    bool callProgram(const Step& step, const std::string& request, std::string& reply);
    void show(std::string Screen::*field, const std::string& text, const Step& step,
              std::string_view event);
    void fail(const Step& step, const std::string& text);
    bool stopped(const Step& step);
    bool stopRequested();
    // Waits until `done` holds (true), `seconds` pass (negative: never) or stop()
    // comes (false). Called with `lock` holding monitor_.
    template <class Done>
    bool waitLocked(std::unique_lock<Monitor>& lock, double seconds, Done done);

    Stage& stage_;
    // Guards everything below; its notifyAll() wakes the movie thread's waits.
    mutable Monitor monitor_;
    Screen screen_;
    std::optional<Movie> movie_;
    bool stopping_ = false;
    bool buttonPressed_ = false;
    std::map<std::string, std::string, std::less<>> answers_;
    std::deque<std::string> inbox_; // names of the program's calls not waited for yet
};

} // namespace player::movie
