/*
 * Creates the Flash control's window through the finboxdynamic entry points, records the object in
 * a handle-to-object map and swaps in windowProc, which looks up the object for each message and
 * hands every message it does not swallow on to the saved previous procedure. The control's
 * listener turns external-interface notifications into answerCall, which decodes the XML request,
 * walks a tulip::TulipNamespace built over the registered application and serializes the result
 * back to the control; FSCommands go to onFSCommand. DoCallback goes the other way, serializing a
 * call into the movie and returning its raw reply. Dragging state lives in moving_ and the offsets
 * StartMove records. Close holds are counted under a mutex, and the Close item is grayed or
 * restored on the window's thread, through a registered message when the change comes from
 * elsewhere.
 */
#include "FinboxWindow.h"

#include "external/ExternalInterfaceCall.h"
#include "external/ExternalInterfaceSerializer.h"
#include "finboxdynamic.h"
#include "runtime/ScopeGuard.h"
#include "runtime/Strings.h"
#include "runtime/Thread.h"
#include "tulip/TulipNamespace.h"
#include "vx/Exception.h"
#include "vx/logger.h"

#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <vector>

namespace {

using vx::logger::info;

// Any fixed GUID text will do; the library only keeps it.
constexpr const char* kContext = "5b0c3f6e-2d1a-4c7e-9a84-61f0d2b9e3a7";
constexpr DWORD kExStyle = 0x000C0000; // WS_EX_APPWINDOW | WS_EX_LAYERED
constexpr DWORD kStyle = 0x80080001;   // WS_POPUP | WS_SYSMENU | the library's own bit
// Moves only: SWP_NOSIZE keeps the size, so the width and height passed to SetWindowPos are zeros.
constexpr UINT kMoveFlags = SWP_NOSIZE | SWP_NOOWNERZORDER;
// Room for DoCallback's reply; one byte is held back from the length handed to the library, so at
// most 1023 bytes come back.
constexpr std::size_t kResponseBuffer = 1024;

// Written while a window is constructed or destroyed, read by the window procedure
// and the listener; all on the window's thread, guarded all the same.
std::mutex windowsMutex;
// Lets the static window procedure and listener, which get only a handle, reach the object;
// entries go on WM_NCDESTROY, in the destructor, or when construction fails.
std::map<HWND, FinboxWindow*> windowsByHandle;
// The control's own procedure, saved when a window is subclassed; there is one value for the
// process, so the latest window made sets it.
WNDPROC previousWindowProc = nullptr;

// Asks the window's thread to bring the Close item in line with the close flag.
UINT closeStateMessage() {
    // Registered once, on first use, in a function-local static; the same name always yields the
    // same number, so the poster and windowProc agree on it.
    static const UINT message = RegisterWindowMessageW(L"Brivola.FinboxWindow.CloseState");
    return message;
}

// An empty Variant, which writeValue writes as a single null element.
std::string nullReply() {
    return external::serializeReturn(vx::Variant());
}

#ifdef BRIVOLA_TEST_SEAMS
// Test builds only (BRIVOLA_TEST_SEAMS), names under "brivola.test.":
//   DoCallback (function name, arguments...): calls back into the movie from a thread
//       of its own, as an install worker does, and answers null at once; it lets the
//       tests drive "OnComplete" without the install engine.
//   IsCloseItemGrayed: whether the Close item of the window's system menu is grayed.
//   Crash ("access" or "terminate"): starts a thread the way install workers are
//       started, which writes to address 0 or calls std::terminate (the crash
//       report's tests).
class CallbackThread : public runtime::Thread {
public:
    CallbackThread(FinboxWindow& window, std::string name, vx::Variant::List args)
        : window_(window), name_(std::move(name)), args_(std::move(args)) {}

protected:
    // Runs on the new thread, so DoCallback is driven from a thread other than the window's.
    void run() override { window_.DoCallback(name_, args_); }

private:
    FinboxWindow& window_;
    std::string name_;
    vx::Variant::List args_;
};

// Read at run time, so that the compiler cannot see the fault coming.
int* volatile crashTarget = nullptr;

class CrashThread : public runtime::Thread {
public:
    explicit CrashThread(std::string how) : how_(std::move(how)) {}

protected:
    void run() override {
        info("Crashing an install worker on purpose ({})", how_);
        if (how_ == "terminate") {
            std::terminate();
        }
        *static_cast<volatile int*>(crashTarget) = 1;
    }

private:
    std::string how_;
};

std::optional<vx::Variant> testSeam(FinboxWindow& window,
                                    const external::ExternalInterfaceCall& call) {
    const std::string& name = call.getFunctionName();
    const vx::Variant::List& args = call.getArguments();
    if (name == "brivola.test.DoCallback") {
        // Without a string first argument no thread starts, yet null is still answered; the
        // arguments after the name are handed on as the callback's arguments.
        if (!args.empty() && args.front().is(vx::Variant::Kind::String)) {
            std::make_shared<CallbackThread>(window, args.front().asString(),
                                             vx::Variant::List(args.begin() + 1, args.end()))
                ->start();
        }
        return vx::Variant();
    }
    if (name == "brivola.test.Crash") {
        // Any first argument that is not a string falls back to "access".
        const std::string how = !args.empty() && args.front().is(vx::Variant::Kind::String)
                                    ? args.front().asString()
                                    : "access";
        std::make_shared<CrashThread>(how)->start();
        return vx::Variant();
    }
    if (name == "brivola.test.IsCloseItemGrayed") {
        MENUITEMINFOA item{};
        item.cbSize = sizeof(item);
        item.fMask = MIIM_STATE;
        GetMenuItemInfoA(GetSystemMenu(window.handle(), FALSE), SC_CLOSE, FALSE, &item);
        return vx::Variant((item.fState & MFS_GRAYED) == MFS_GRAYED);
    }
    // nullopt tells answerCall that this was no seam name, so normal dispatch goes on.
    return std::nullopt;
}
#endif

} // namespace

FinboxWindow::FinboxWindow(const std::string& moviePath, const std::string& title,
                           std::int32_t width, std::int32_t height, const std::string& iconName,
                           tulip::Wiring wiring)
    : wiring_(std::move(wiring)) {
    // The control library must already be loaded; entryPoints gives its function table.
    const finboxdynamic::EntryPoints& fpc = finboxdynamic::entryPoints();
    const finboxdynamic::HFPC instance = fpc.FPC_LoadRegisteredOCX();
    hwnd_ = fpc.FPC_CreateWindowA(instance, kExStyle, title.c_str(), kStyle, 0, 0, width, height,
                                  nullptr, nullptr, nullptr, nullptr);
    if (hwnd_ == nullptr) {
        const DWORD error = GetLastError();
        info("FPC_CreateWindowA returned no window (system error {})", error);
        throw vx::VXException("The Flash control could not create the installer window.");
    }
    // The destructor does not run for a constructor that throws: a window made here must
    // not outlive it.
    runtime::ScopeGuard destroyOnFailure([this] {
        // Also runs when a later step throws once the window exists, such as FPC_LoadMovieA
        // failing; it drops the map entry as well, since the object is never completed.
        if (IsWindow(hwnd_)) {
            DestroyWindow(hwnd_);
        }
        std::lock_guard<std::mutex> lock(windowsMutex);
        windowsByHandle.erase(hwnd_);
    });
    fpc.FPC_SetContext(hwnd_, kContext);
    // From here on the control may call listener; until the map entry below exists, find returns
    // null and the listener answers 0.
    fpc.FPCSetEventListener(hwnd_, &FinboxWindow::listener, 0);
    info("Appwindow HWND: {}", reinterpret_cast<std::intptr_t>(hwnd_));
    {
        std::lock_guard<std::mutex> lock(windowsMutex);
        windowsByHandle[hwnd_] = this;
    }
    moving_ = false;

    info("About to setup WinProc");
    // Subclasses the control's window; the procedure returned is the one every passed-on message
    // reaches.
    const LONG_PTR previous = SetWindowLongPtrA(
        hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&FinboxWindow::windowProc));
    {
        std::lock_guard<std::mutex> lock(windowsMutex);
        previousWindowProc = reinterpret_cast<WNDPROC>(previous);
    }
    info("OldWinProcPtr: {}", static_cast<std::intptr_t>(previous));
    info("Finished setting up WinProc");

    // The movie loads after subclassing, so messages sent during the load already pass through
    // windowProc.
    if (!fpc.FPC_LoadMovieA(hwnd_, 0, moviePath.c_str())) {
        info("FPC_LoadMovieA failed for {}", moviePath);
        throw vx::VXException("The Flash control could not load the installer movie " + moviePath +
                              ".");
    }
    fpc.FPC_PutAllowScriptAccessA(hwnd_, "always");

    // Sizes 0, 0 with LR_DEFAULTSIZE ask for the system's large icon size, matching ICON_BIG.
    const HANDLE icon = LoadImageA(GetModuleHandleA(nullptr), iconName.c_str(), IMAGE_ICON, 0, 0,
                                   LR_DEFAULTSIZE | LR_LOADTRANSPARENT);
    SendMessageA(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));

    RECT desktop{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    info("{}, {}, {}, {}, ", desktop.left, desktop.right, desktop.top, desktop.bottom);
    // Centres on the desktop: on a 1920x1080 desktop an 800x600 window gets its top-left corner at
    // (560, 240).
    SetWindowPos(hwnd_, nullptr, (desktop.right - width) / 2, (desktop.bottom - height) / 2, 0, 0,
                 kMoveFlags);
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
    // The cleanup is cancelled only once every step has succeeded.
    destroyOnFailure.dismiss();
}

FinboxWindow::~FinboxWindow() {
    std::lock_guard<std::mutex> lock(windowsMutex);
    // Erases by object rather than by hwnd_, so every entry still pointing at this object goes,
    // whether or not WM_NCDESTROY already removed its own.
    for (auto it = windowsByHandle.begin(); it != windowsByHandle.end();) {
        it = it->second == this ? windowsByHandle.erase(it) : std::next(it);
    }
}

void FinboxWindow::destroy() {
    // IsWindow keeps a second call from destroying a handle that is already gone; the map entry is
    // removed in windowProc on WM_NCDESTROY.
    if (IsWindow(hwnd_)) {
        DestroyWindow(hwnd_);
    }
}

void FinboxWindow::setApplication(std::shared_ptr<vx::application::IVXApplication> app) {
    std::lock_guard<std::mutex> lock(applicationMutex_);
    application_ = std::move(app);
}

std::shared_ptr<vx::application::IVXApplication> FinboxWindow::getApplication() const {
    std::lock_guard<std::mutex> lock(applicationMutex_);
    return application_;
}

FinboxWindow* FinboxWindow::find(HWND hwnd) {
    std::lock_guard<std::mutex> lock(windowsMutex);
    const auto it = windowsByHandle.find(hwnd);
    return it == windowsByHandle.end() ? nullptr : it->second;
}

LRESULT CALLBACK FinboxWindow::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The previous procedure is read before the lookup, so messages for handles not in the map,
    // such as after WM_NCDESTROY removed the entry, still reach the control.
    WNDPROC previous;
    {
        std::lock_guard<std::mutex> lock(windowsMutex);
        previous = previousWindowProc;
    }
    FinboxWindow* window = find(hwnd);
    if (window == nullptr) {
        return CallWindowProcA(previous, hwnd, message, wParam, lParam);
    }
    switch (message) {
    case WM_MOUSEMOVE:
        // Client coordinates are signed: while the mouse is captured the cursor can be left of or
        // above the window, and the int16 cast keeps those negative values.
        window->onMouseMove(static_cast<std::int16_t>(LOWORD(lParam)),
                            static_cast<std::int16_t>(HIWORD(lParam)),
                            static_cast<std::int32_t>(wParam));
        break;
    case WM_LBUTTONUP:
        window->onLeftButtonUp();
        break;
    case WM_CLOSE:
        // Alt+F4 or the Close item while a hold is kept: returning 0 without calling the previous
        // procedure drops the close.
        if (!window->isCloseEnabled()) {
            info("Alt+F4 used during install ... ignoring");
            return 0;
        }
        info("Alt+F4 used ... application exiting");
        // With closing allowed, the message loop is asked to end, and WM_CLOSE still goes on to
        // the control.
        PostQuitMessage(0);
        break;
    case WM_NCDESTROY: {
        // The handle may be reused once the window is gone.
        std::lock_guard<std::mutex> lock(windowsMutex);
        windowsByHandle.erase(hwnd);
        break;
    }
    default:
        // A registered message has no compile-time value, so it can only be tested here and not as
        // a case label.
        if (message == closeStateMessage()) {
            window->applyCloseState();
            return 0;
        }
        break;
    }
    return CallWindowProcA(previous, hwnd, message, wParam, lParam);
}

LRESULT WINAPI FinboxWindow::listener(HWND hwnd, LPARAM, NMHDR* notification) {
    if (notification == nullptr) {
        return 0;
    }
    // hwndFrom names the control's window when it is set; the listener's own hwnd is the fallback.
    FinboxWindow* window = find(notification->hwndFrom ? notification->hwndFrom : hwnd);
    if (window == nullptr) {
        return 0;
    }
    if (notification->code == finboxdynamic::kExternalInterfaceCall) {
        const auto* call =
            reinterpret_cast<const finboxdynamic::ExternalInterfaceNotification*>(notification);
        // The reply goes back through FPCSetReturnValueA; the listener itself returns 0 on every
        // path.
        const std::string reply = window->answerCall(call->request);
        finboxdynamic::entryPoints().FPCSetReturnValueA(window->hwnd_, reply.c_str());
    } else if (notification->code == finboxdynamic::kFSCommand) {
        const auto* command =
            reinterpret_cast<const finboxdynamic::FSCommandNotification*>(notification);
        window->onFSCommand(command->command);
    }
    return 0;
}

std::string FinboxWindow::answerCall(const char* request) {
    try {
        info("Got a Flash Call");
        // A null request is read as empty text, which fails to decode and so gets the null reply.
        const std::string text = request ? request : "";
        info("{}", text);
        std::optional<external::ExternalInterfaceCall> call;
        try {
            call.emplace(external::deserializeCall(text));
        } catch (const std::exception& e) {
            // The movie's call must not hang on a request we cannot read.
            info("Caught an Exception decoding a Flash call and now returning null: {}",
                 std::string(e.what()));
            return nullReply();
        }
        info("{}", call->toString());
        const std::string& name = call->getFunctionName();
#ifdef BRIVOLA_TEST_SEAMS
        // Seams are checked before the application object, so they work without one being
        // registered.
        if (const std::optional<vx::Variant> seam = testSeam(*this, *call)) {
            return external::serializeReturn(*seam);
        }
#endif
        const std::shared_ptr<vx::application::IVXApplication> application = getApplication();
        if (!application) {
            info("A Flash call arrived before the application object was registered; returning "
                 "null");
            return nullReply();
        }
        // A fresh tree for every call, dropped as soon as the call is answered.
        const std::vector<std::string> path = runtime::split(name, '.');
        vx::Variant result;
        {
            const tulip::TulipNamespace root(application, wiring_);
            result = root.callPath(path, call->getArguments());
        }
        return external::serializeReturn(result);
    } catch (const std::exception& e) {
        info("Caught an Exception answering a Flash call and now returning null: {}",
             std::string(e.what()));
    } catch (...) {
        info("Caught an Exception answering a Flash call and now returning null");
    }
    // Serializing null can itself throw; the literal is the last resort, so the control always
    // gets reply text.
    try {
        return nullReply();
    } catch (...) {
        return "<null/>";
    }
}

void FinboxWindow::onFSCommand(const char* command) {
    info("Got an FSCommand");
    if (command == nullptr) {
        return;
    }
    // Only exact "quit" or "QUIT" ends the application; other commands, and mixed case such as
    // "Quit", are ignored.
    if (std::strcmp(command, "quit") == 0 || std::strcmp(command, "QUIT") == 0) {
        info("Got a Quit Command");
        PostQuitMessage(0);
    }
}

vx::Variant FinboxWindow::DoCallback(const std::string& functionName,
                                     const vx::Variant::List& args) {
    info("In DoCallback for FINBOX code");
    const std::string request = external::serializeCall(functionName, args);
    info("{}", request);
    std::vector<char> response(kResponseBuffer, '\0');
    // length goes in as the room for the reply, leaving the buffer's last byte zero; on return it
    // is read as the reply's reported length.
    DWORD length = kResponseBuffer - 1;
    finboxdynamic::entryPoints().FPCCallFunctionA(hwnd_, request.c_str(), response.data(), &length);
    // One byte less than the reported length is kept, capped at 1023: a reported length of 6 keeps
    // 5 bytes, 0 keeps none.
    const std::size_t size =
        length == 0 ? 0 : std::min<std::size_t>(length - 1, kResponseBuffer - 1);
    return vx::Variant(std::string(response.data(), size));
}

void FinboxWindow::StartMove() {
    moving_ = true;
    RECT rect{};
    POINT cursor{};
    GetWindowRect(hwnd_, &rect);
    GetCursorPos(&cursor);
    // Records where in the window the cursor grabbed it: a window at (100, 100) with the cursor at
    // (130, 110) gives an offset of (30, 10).
    dragOffsetX_ = cursor.x - rect.left;
    dragOffsetY_ = cursor.y - rect.top;
    // Capture keeps mouse moves arriving when the cursor runs ahead of the window.
    SetCapture(hwnd_);
}

void FinboxWindow::StopMove() {
    moving_ = false;
    ReleaseCapture();
}

void FinboxWindow::onMouseMove(std::int32_t x, std::int32_t y, std::int32_t keyState) {
    // The key state must be exactly MK_LBUTTON: a move with Shift, Ctrl or another button also
    // down, or with no button down, ends the drag.
    if (moving_ && keyState == MK_LBUTTON) {
        RECT rect{};
        GetWindowRect(hwnd_, &rect);
        // x + rect.left takes the client coordinate as if the client area starts at the window's
        // corner: with left 100, offset 30 and x 40, the new left is 110.
        SetWindowPos(hwnd_, nullptr, x + rect.left - dragOffsetX_, y + rect.top - dragOffsetY_, 0,
                     0, kMoveFlags);
    } else {
        moving_ = false;
        ReleaseCapture();
    }
}

void FinboxWindow::onLeftButtonUp() {
    if (moving_) {
        moving_ = false;
        ReleaseCapture();
    }
}

void FinboxWindow::holdClose() {
    std::lock_guard<std::mutex> lock(closeHoldsMutex_);
    // Post-increment, so only the step from 0 to 1 disables closing; later holds just count.
    if (closeHolds_++ == 0) {
        setCloseEnabled(false);
    }
}

void FinboxWindow::releaseClose() {
    std::lock_guard<std::mutex> lock(closeHoldsMutex_);
    // A release with no hold is ignored, so the count never goes below zero; with two holds, one
    // release leaves closing disabled.
    if (closeHolds_ > 0 && --closeHolds_ == 0) {
        setCloseEnabled(true);
    }
}

void FinboxWindow::setCloseEnabled(bool enabled) {
    // The flag is stored first, so WM_CLOSE sees the new value before the menu catches up.
    closeEnabled_.store(enabled);
    // The system menu is changed only on the window's thread; any other thread posts the
    // registered message and windowProc calls applyCloseState there.
    if (GetWindowThreadProcessId(hwnd_, nullptr) == GetCurrentThreadId()) {
        applyCloseState();
    } else {
        PostMessageW(hwnd_, closeStateMessage(), 0, 0);
    }
}

bool FinboxWindow::isCloseEnabled() const {
    return closeEnabled_.load();
}

void FinboxWindow::applyCloseState() {
    // Reads the flag at this moment, not the value when the message was posted, so several queued
    // messages all apply the latest state.
    const bool enabled = closeEnabled_.load();
    const HMENU menu = GetSystemMenu(hwnd_, FALSE);
    if (menu == nullptr) {
        return;
    }
    MENUITEMINFOA item{};
    item.cbSize = sizeof(item);
    item.fMask = MIIM_STATE;
    // The current state is read first so that only the grayed bit changes and the item's other
    // state bits are kept.
    GetMenuItemInfoA(menu, SC_CLOSE, FALSE, &item);
    if (enabled) {
        info("Enabling the close menu");
        item.fState &= ~static_cast<UINT>(MFS_GRAYED);
    } else {
        info("Disabling the close menu");
        item.fState |= MFS_GRAYED;
    }
    SetMenuItemInfoA(menu, SC_CLOSE, FALSE, &item);
    DrawMenuBar(hwnd_);
}
