#include "Player.h"

#include "Painter.h"
#include "Transcript.h"
#include "Wide.h"

#include <map>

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

// Reads a movie file; an error text when it cannot be read as one.
bool readMovie(const char* path, std::string& bytes, std::string& why) {
    const std::wstring wpath = widen(path ? path : "");
    const runtime::win32::UniqueFileHandle f(
        CreateFileW(wpath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) {
        why = "the file cannot be opened";
        return false;
    }
    LARGE_INTEGER size{};
    // A movie is a short text; more than 16 MiB is not one of ours.
    if (!GetFileSizeEx(f.get(), &size) || size.QuadPart > 16 * 1024 * 1024) {
        why = "the file is too large for a movie";
        return false;
    }
    bytes.resize(static_cast<std::size_t>(size.QuadPart));
    DWORD got = 0;
    if (!bytes.empty() &&
        !(ReadFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
          got == bytes.size())) {
        why = "the file cannot be read";
        return false;
    }
    return true;
}

} // namespace

Player::Player(std::string title) : interpreter_(*this, std::move(title)) {}

void Player::attach(HWND hwnd) {
    hwnd_ = hwnd;
    windowThread_ = GetCurrentThreadId();
    calls_.attach(hwnd);
}

void Player::setContext(std::string context) {
    Lock g(lock_);
    context_ = std::move(context);
}

void Player::setListener(PFPC_LISTENER listener, LPARAM userValue) {
    Lock g(lock_);
    listener_ = listener;
    userValue_ = userValue;
}

void Player::setScriptAccess(bool allowed) {
    Lock g(lock_);
    allowScript_ = allowed;
}

bool Player::load(const char* path) {
    stopMovie(true);
    movie::ParseResult parsed;
    std::string bytes;
    if (readMovie(path, bytes, parsed.error))
        parsed = movie::parse(bytes);
    transcript::write(0, "load", path ? path : "");
    calls_.open();
    if (!interpreter_.load(std::move(parsed)))
        return false;
    if (!left_)
        left_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!release_)
        release_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!left_ || !release_)
        return false;
    ResetEvent(left_.get());
    ResetEvent(release_.get());
    thread_.reset(CreateThread(nullptr, 0, &Player::threadMain, this, 0, nullptr));
    return thread_.valid();
}

DWORD WINAPI Player::threadMain(LPVOID param) {
    // The window's thread holds a reference until it has joined us.
    Player* self = static_cast<Player*>(param);
    self->interpreter_.play();
    // Last act: say so and wait in the system for leave to return. The return runs
    // code of this library, which FreeLibrary may be about to unmap: there the thread
    // is ended where it waits, outside our code (see stopMovie).
    SignalObjectAndWait(self->left_.get(), self->release_.get(), INFINITE, FALSE);
    return 0;
}

void Player::stopMovie(bool waitForThread) {
    interpreter_.stop();
    calls_.close();
    if (!thread_)
        return;
    WaitForSingleObject(left_.get(), 10000);
    if (waitForThread) {
        SetEvent(release_.get());
        WaitForSingleObject(thread_.get(), 10000);
    } else {
        // The library is being unmapped: the thread must not run another instruction
        // of it. It waits in the system now (or, stuck past the deadline, would fault
        // in unmapped code): end it there.
        TerminateThread(thread_.get(), 0);
        WaitForSingleObject(thread_.get(), 2000);
    }
    thread_.reset();
}

bool Player::callMovie(const std::string& request, std::string& answer) {
    auto out = std::make_shared<std::optional<std::string>>();
    auto self = keepAlive();
    auto answerOnce = [self, request, out] {
        *out = self->interpreter_.answerProgramCall(request);
    };
    if (calls_.run(answerOnce, WindowCalls::kOneTry) != WindowCalls::Outcome::Done)
        answerOnce(); // not taken: the answer table is the same from here
    if (!*out)
        return false;
    answer = std::move(**out);
    return true;
}

bool Player::setReturnValue(const char* answer) {
    if (!onWindowThread() || replySlots_.empty())
        return false;
    *replySlots_.back() = answer ? answer : "";
    return true;
}

void Player::paint(HDC dc, const RECT& client) {
    buttonRect_ = player::paint(dc, client, interpreter_.screen());
}

void Player::click(POINT at) {
    if (PtInRect(&buttonRect_, at))
        interpreter_.pressButton();
}

// --- the stage --------------------------------------------------------------

void Player::record(int movieLine, std::string_view event, std::string_view detail) {
    transcript::write(movieLine, event, detail);
}

void Player::redraw() {
    if (hwnd_)
        InvalidateRect(hwnd_, nullptr, FALSE);
}

bool Player::scriptAccess() {
    Lock g(lock_);
    return allowScript_;
}

bool Player::call(const std::string& request, std::optional<std::string>& reply) {
    auto out = std::make_shared<std::optional<std::string>>();
    auto self = keepAlive();
    if (calls_.run([self, request, out] { *out = self->notifyCall(request); },
                   WindowCalls::kUntilClosed) != WindowCalls::Outcome::Done)
        return false;
    reply = std::move(*out);
    return true;
}

bool Player::fsCommand(const std::string& command, const std::string& args) {
    auto self = keepAlive();
    return calls_.run([self, command, args] { self->notifyCommand(command, args); },
                      WindowCalls::kUntilClosed) == WindowCalls::Outcome::Done;
}

bool Player::parkCursor() {
    auto self = keepAlive();
    return calls_.run([self] { self->parkCursorOutsideWindow(); }, WindowCalls::kUntilClosed) ==
           WindowCalls::Outcome::Done;
}

bool Player::drag(int dx, int dy, bool shift, std::string& where) {
    auto out = std::make_shared<std::string>();
    auto self = keepAlive();
    if (calls_.run([self, dx, dy, shift, out] { *out = self->dragOnWindow(dx, dy, shift); },
                   WindowCalls::kUntilClosed) != WindowCalls::Outcome::Done)
        return false;
    where = std::move(*out);
    return true;
}

bool Player::close() {
    auto self = keepAlive();
    return calls_.run([self] { DefWindowProcA(self->hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0); },
                      WindowCalls::kUntilClosed) == WindowCalls::Outcome::Done;
}

// --- on the window's thread ---------------------------------------------------

std::optional<std::string> Player::notifyCall(const std::string& request) {
    PFPC_LISTENER l;
    LPARAM user;
    {
        Lock g(lock_);
        l = listener_;
        user = userValue_;
    }
    if (l == nullptr)
        return std::nullopt;
    SFPCFlashCallInfoStructA info{};
    info.hdr.hwndFrom = hwnd_;
    info.hdr.idFrom = 0;
    info.hdr.code = FPCN_FLASHCALL;
    info.request = request.c_str();
    std::optional<std::string> reply;
    replySlots_.push_back(&reply);
    l(hwnd_, user, &info.hdr);
    replySlots_.pop_back();
    return reply;
}

void Player::notifyCommand(const std::string& command, const std::string& args) {
    PFPC_LISTENER l;
    LPARAM user;
    {
        Lock g(lock_);
        l = listener_;
        user = userValue_;
    }
    if (l == nullptr)
        return;
    SFPCFSCommandInfoStructA info{};
    info.hdr.hwndFrom = hwnd_;
    info.hdr.idFrom = 0;
    info.hdr.code = FPCN_FSCOMMAND;
    info.command = command.c_str();
    info.args = args.c_str();
    l(hwnd_, user, &info.hdr);
}

// The system's own mouse has no button down: left over the window, it would report
// a move without the button as soon as the window moves beneath it, which ends the
// drag. So the drag's mouse is the only one over the window: the system cursor waits
// in a corner of the screen that the window does not cover. The moves the system
// has queued for the window by then (the window appearing under the cursor, the
// cursor leaving it) are dropped: they carry no button and come before the drag.
void Player::parkCursorOutsideWindow() {
    RECT r{};
    GetWindowRect(hwnd_, &r);
    POINT corner{0, 0};
    if (PtInRect(&r, corner)) {
        corner = {GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1};
    }
    SetCursorPos(corner.x, corner.y);
    // Until no move has come for 50 ms (at most half a second): the system's
    // moves may reach the queue a little after the cursor has moved.
    const ULONGLONG begin = GetTickCount64();
    ULONGLONG quietSince = begin;
    MSG m;
    while (GetTickCount64() - begin < 500) {
        if (PeekMessageW(&m, hwnd_, WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE)) {
            quietSince = GetTickCount64();
            continue;
        }
        if (GetTickCount64() - quietSince >= 50)
            break;
        Sleep(5);
    }
}

// A person's drag: the left button held down while the mouse travels (dx, dy),
// in four moves, then released. The moves carry the cursor position in client
// coordinates as a real mouse would, relative to where the window is at each move.
std::string Player::dragOnWindow(int dx, int dy, bool shift) {
    POINT start{};
    GetCursorPos(&start);
    const WPARAM keys = shift ? (MK_LBUTTON | MK_SHIFT) : MK_LBUTTON;
    constexpr int kMoves = 4;
    POINT at{};
    for (int k = 1; k <= kMoves; ++k) {
        RECT r{};
        GetWindowRect(hwnd_, &r);
        at.x = start.x + dx * k / kMoves - r.left;
        at.y = start.y + dy * k / kMoves - r.top;
        SendMessageW(hwnd_, WM_MOUSEMOVE, keys, MAKELPARAM(at.x, at.y));
    }
    SendMessageW(hwnd_, WM_LBUTTONUP, shift ? MK_SHIFT : 0, MAKELPARAM(at.x, at.y));
    RECT r{};
    GetWindowRect(hwnd_, &r);
    return std::to_string(r.left) + " " + std::to_string(r.top);
}

// --- every live player --------------------------------------------------------

namespace {

SRWLOCK gPlayersLock = SRWLOCK_INIT;
// Never freed: a thread may still look a window up while the process ends.
std::map<HWND, std::shared_ptr<Player>>* gPlayers = nullptr;

std::map<HWND, std::shared_ptr<Player>>& players() {
    if (gPlayers == nullptr)
        gPlayers = new std::map<HWND, std::shared_ptr<Player>>();
    return *gPlayers;
}

} // namespace

std::shared_ptr<Player> find(HWND hwnd) {
    Lock g(gPlayersLock);
    auto& all = players();
    auto it = all.find(hwnd);
    return it != all.end() ? it->second : nullptr;
}

void adopt(HWND hwnd, std::shared_ptr<Player> player) {
    Lock g(gPlayersLock);
    players()[hwnd] = std::move(player);
}

void forget(HWND hwnd) {
    Lock g(gPlayersLock);
    players().erase(hwnd);
}

// The loader lock is held here, so no thread may run to its exit: each is waited for
// until it has signalled its last act, then ended where it waits (see stopMovie).
void unloading() {
    std::vector<std::shared_ptr<Player>> alive;
    {
        Lock g(gPlayersLock);
        for (auto& [h, p] : players())
            alive.push_back(p);
    }
    for (auto& p : alive)
        p->stopMovie(false);
    transcript::close();
}

} // namespace player
