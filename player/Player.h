// One player control: its window's state as the entry points set it, the movie's
// interpreter and the movie's own thread, and the stage the interpreter plays on.
//
// Threads:
// - the window's thread (the one that called FPC_CreateWindowA) owns the window, runs
//   the listener and every action that touches the window;
// - one movie thread per loaded movie runs the interpreter; it reaches the window's
//   thread only through WindowCalls (kUntilClosed), so it never blocks a thread that is
//   waiting for it;
// - any thread may call into the movie (FPCCallFunctionA): the call is carried to the
//   window's thread and answered there, or answered on the caller's thread when the
//   window's thread does not take it in time (kOneTry); the answer comes from the
//   movie's answer table either way.
// The window's WM_NCDESTROY stops the movie thread and waits for it, so no thread of
// ours is left once the window is gone. FreeLibrary with a window still alive stops
// the movie threads too (unloading()).
#pragma once

#include "WindowCalls.h"
#include "f_in_box.h"
#include "movie/Interpreter.h"
#include "runtime/win32/Handle.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace player {

class Player : public movie::Stage, public std::enable_shared_from_this<Player> {
public:
    explicit Player(std::string title);

    // Window's thread, from WM_NCCREATE.
    void attach(HWND hwnd);
    HWND window() const { return hwnd_; }
    bool onWindowThread() const { return GetCurrentThreadId() == windowThread_; }

    // What the entry points set. Any thread.
    void setContext(std::string context);
    void setListener(PFPC_LISTENER listener, LPARAM userValue);
    void setScriptAccess(bool allowed);

    // Window's thread: stops the movie that plays, reads the file and plays it. False
    // when it is not a movie of ours (the window says why) or no thread can start.
    bool load(const char* path);

    // Any thread: the movie's answer to a call of the program; false (and no answer)
    // when no movie is loaded or it is being stopped.
    bool callMovie(const std::string& request, std::string& answer);

    // Window's thread, inside a listener call: the listener's reply. False outside one.
    bool setReturnValue(const char* answer);

    // Window's thread: WM_PAINT and a click of the left button.
    void paint(HDC dc, const RECT& client);
    void click(POINT at);

    // Stops the movie thread: the window's thread waits for it to end (waitForThread);
    // DllMain, which holds the loader lock, only until its last wait, and ends it there.
    void stopMovie(bool waitForThread);

    // movie::Stage
    void record(int movieLine, std::string_view event, std::string_view detail) override;
    void redraw() override;
    bool scriptAccess() override;
    bool call(const std::string& request, std::optional<std::string>& reply) override;
    bool fsCommand(const std::string& command, const std::string& args) override;
    bool parkCursor() override;
    bool drag(int dx, int dy, bool shift, std::string& where) override;
    bool close() override;

    WindowCalls& calls() { return calls_; }

private:
    // This player, kept alive by a call carried to the window's thread. A player is
    // always owned by a shared pointer (FPC_CreateWindowA makes it so), so the result
    // is never empty; unlike shared_from_this() it brings no error type of the C++
    // library into the library for the case that cannot happen.
    std::shared_ptr<Player> keepAlive() { return weak_from_this().lock(); }
    std::optional<std::string> notifyCall(const std::string& request);
    void notifyCommand(const std::string& command, const std::string& args);
    void parkCursorOutsideWindow();
    std::string dragOnWindow(int dx, int dy, bool shift);
    static DWORD WINAPI threadMain(LPVOID param);

    HWND hwnd_ = nullptr;
    DWORD windowThread_ = 0;

    // Guards the four fields below.
    SRWLOCK lock_ = SRWLOCK_INIT;
    bool allowScript_ = false;
    PFPC_LISTENER listener_ = nullptr;
    LPARAM userValue_ = 0;
    std::string context_;

    WindowCalls calls_;
    movie::Interpreter interpreter_;

    runtime::win32::UniqueHandle thread_;
    runtime::win32::UniqueHandle left_;    // set by the movie thread as its last act
    runtime::win32::UniqueHandle release_; // lets the movie thread return from its last wait

    // Window's thread only: the reply slots of the listener calls under way, and where
    // the button was drawn last.
    std::vector<std::optional<std::string>*> replySlots_;
    RECT buttonRect_{};
};

// Every live player window. A shared pointer: a thread in FPCCallFunctionA keeps its
// player alive while the window goes away.
std::shared_ptr<Player> find(HWND hwnd);
void adopt(HWND hwnd, std::shared_ptr<Player> player);
void forget(HWND hwnd);

// FreeLibrary with player windows still alive: stops their movie threads.
void unloading();

} // namespace player
